// A vendor stand-in that accepts every connection and never answers. Prints "port N" once
// listening, then "accepted N" as the N-th connection arrives; runs until killed.

#include <cstdio>

#include "ai/testing/stalled_server.h"

int main() {
  tarnix::testing::StalledServer server;
  std::printf("port %d\n", server.port());
  std::fflush(stdout);
  for (int n = 1;; ++n) {
    while (!server.wait_for_connections(n)) {
    }
    std::printf("accepted %d\n", n);
    std::fflush(stdout);
  }
}
