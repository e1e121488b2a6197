#pragma once

// A loopback server that holds the first request to one path until the test releases it,
// so that a test can act while a request is in flight. Every request to that path is
// answered with the given reply; other paths go to the plain recording server.

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "ai/testing/loopback_server.h"

namespace tarnix::testing {

class HeldServer {
 public:
  HeldServer(std::string path, std::string reply);
  ~HeldServer();

  LoopbackServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }
  // False when no request arrived within a minute: a guard against a hung test, not a
  // measure of anything.
  [[nodiscard]] bool wait_until_held();
  void release();
  // The Authorization header of each request to the held path.
  std::vector<std::string> authorizations();

 private:
  std::promise<void> held_;
  std::atomic<bool> held_once_{false};
  std::promise<void> release_;
  std::once_flag released_once_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::mutex lock_;
  std::vector<std::string> authorizations_;
  LoopbackServer server_;  // last: it stops, and its handlers end, before the rest goes
};

}  // namespace tarnix::testing
