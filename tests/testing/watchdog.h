#pragma once

// Turns a hang into a failure. A test that could deadlock arms one for a generous deadline;
// when it is still armed then, it names what hung and ends the test process with a failing
// status, so the run reports the fault instead of waiting on a stuck binary.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace tarnix::testing {

class Watchdog {
 public:
  Watchdog(std::chrono::seconds deadline, std::string what)
      : thread_([this, deadline, what = std::move(what)] {
          std::unique_lock hold(lock_);
          if (changed_.wait_for(hold, deadline, [this] { return disarmed_; })) return;
          std::fprintf(stderr, "watchdog: %s did not finish within %lld s\n", what.c_str(),
                       static_cast<long long>(deadline.count()));
          std::fflush(stderr);
          std::_Exit(124);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard hold(lock_);
      disarmed_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool disarmed_ = false;
  std::thread thread_;  // last: it starts once the members it reads exist
};

}  // namespace tarnix::testing
