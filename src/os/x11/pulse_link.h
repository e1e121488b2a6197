#pragma once

// One connection to the sound server for the recorder and the sound player, on a libpulse
// loop thread of its own. It is made when first needed and made again when the server went
// away (a restarted server is found at the next use). Every wait is bounded.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "os/x11/pulse_functions.h"

namespace tarnix::os::x11 {

class PulseLink {
 public:
  using Clock = std::chrono::steady_clock;

  // An empty server address means the default server.
  PulseLink(std::string server, std::chrono::milliseconds patience);
  ~PulseLink();
  PulseLink(const PulseLink&) = delete;
  PulseLink& operator=(const PulseLink&) = delete;

  // Null without the library: then there is no server to talk to.
  const PulseFunctions* pa() const { return pa_; }
  std::chrono::milliseconds patience() const { return patience_; }

  // The loop's lock: libpulse is called under it, and its callbacks run under it.
  class Guard {
   public:
    explicit Guard(PulseLink& link);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    PulseLink& link_;
  };

  // A ready context, connected anew when the last one failed; null when no server answered
  // by the deadline. Called without the lock; use the context under a Guard.
  pa_context* connect(Clock::time_point deadline);
  // Waits without the lock until `done`, asked under it, holds; false at the deadline.
  bool wait_until(const std::function<bool()>& done, Clock::time_point deadline);
  // Waits for an operation made under the lock to end, then lets it go; false when it
  // failed or the deadline passed. The operation's callback must poke().
  bool finish(pa_operation* operation, Clock::time_point deadline);
  // Wakes the waiters. Every callback the link's users give libpulse ends with it.
  void poke();

 private:
  static void on_context_state(pa_context* context, void* link);
  void drop_context();  // under the lock

  const PulseFunctions* pa_;
  std::string server_;
  std::chrono::milliseconds patience_;
  std::mutex connect_mutex_;  // one connection attempt at a time
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::mutex poke_mutex_;
  std::condition_variable poked_;
  std::uint64_t pokes_ = 0;
};

}  // namespace tarnix::os::x11
