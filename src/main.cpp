#include <cstdio>
#include <span>
#include <variant>

#include "http/client.h"
#include "lib/lib.h"
#include "lib/start_options.h"

// Only the program itself reaches hosts beyond this machine; every test binary stays confined.
int main(int argc, char** argv) {
  const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
  auto request = tarnix::lib::read_command_line(args.subspan(argc > 0 ? 1 : 0));
  if (const auto* answer = std::get_if<tarnix::lib::Answer>(&request)) {
    std::fputs(answer->out.c_str(), stdout);
    std::fputs(answer->err.c_str(), stderr);
    return answer->status;
  }
  tarnix::http::reach_every_host();
  tarnix::lib::run(std::get<tarnix::lib::StartOptions>(request));
}
