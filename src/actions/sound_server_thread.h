#pragma once

// Where the sound server is called from: the recorder's start, stop and cancel and the
// sounds, one at a time in the order they were asked for, on a thread of their own. A server
// that is slow or frozen holds this thread alone, never the main thread nor a runtime task
// thread. At the end the calls not yet begun are dropped and the one under way is waited for
// (every call to the server has a bound of its own).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnix::actions {

class SoundServerThread {
 public:
  SoundServerThread();
  ~SoundServerThread();
  SoundServerThread(const SoundServerThread&) = delete;
  SoundServerThread& operator=(const SoundServerThread&) = delete;

  void post(std::function<void()> call);
  // Returns once the calls posted so far have run.
  void settle();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> calls_;
  std::uint64_t posted_ = 0;
  std::uint64_t ran_ = 0;
  bool ending_ = false;
  std::thread worker_;
};

}  // namespace tarnix::actions
