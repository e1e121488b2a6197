#pragma once

// Waiting for a condition that another process or thread brings about, with a generous limit.

#include <chrono>
#include <functional>
#include <thread>

namespace tarnix::testing {

// Polls `done` until it holds or `limit` passes; whether it holds at the end.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace tarnix::testing
