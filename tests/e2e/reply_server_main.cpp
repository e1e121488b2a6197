// An Ollama stand-in that answers every generate request with the reply given as its argument.
// Prints "port N" once listening, then the target and body of each request as it arrives;
// runs until killed.

#include <cstdio>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "ai/testing/loopback_server.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  tarnix::testing::LoopbackServer server;
  server.reply(200, nlohmann::json{{"response", argv[1]}, {"done", true}}.dump());
  std::printf("port %d\n", server.port());
  std::fflush(stdout);
  for (std::size_t shown = 0;; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    const auto seen = server.requests();
    for (; shown < seen.size(); ++shown) {
      std::printf("request %s %s\n", seen[shown].target.c_str(), seen[shown].body.c_str());
      std::fflush(stdout);
    }
  }
}
