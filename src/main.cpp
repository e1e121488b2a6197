#include <span>

#include "http/client.h"
#include "lib/lib.h"
#include "lib/start_options.h"

// Only the program itself reaches hosts beyond this machine; every test binary stays confined.
int main(int argc, char** argv) {
  tarnix::http::reach_every_host();
  const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
  tarnix::lib::run(tarnix::lib::parse_start_options(args.subspan(argc > 0 ? 1 : 0)));
}
