#include "ai/http_client.h"
#include "lib/lib.h"

// Only the program itself reaches hosts beyond this machine; every test binary stays confined.
int main() {
  tarnix::ai::http::reach_every_host();
  tarnix::lib::run();
}
