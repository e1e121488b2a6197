#pragma once

// A server on 127.0.0.1 that accepts every connection and never answers: a hung vendor.
// The connections stay open until it is destroyed.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tarnix::testing {

class StalledServer {
 public:
  StalledServer();
  ~StalledServer();
  StalledServer(const StalledServer&) = delete;
  StalledServer& operator=(const StalledServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // False when fewer than `count` connections arrived within a minute: a guard against a
  // hung test, not a measure of anything.
  [[nodiscard]] bool wait_for_connections(int count) const;

 private:
  void serve();

  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::vector<int> connections_;
  std::thread thread_;
};

}  // namespace tarnix::testing
