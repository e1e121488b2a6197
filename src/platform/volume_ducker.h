#pragma once

// Lowers the output volume while a recording runs and gives it back, on a thread of its own:
// the sound server may be slow or stopped, and no caller waits for it. Requests are carried
// out in order, the latest one winning. A volume that could not be given back is tried again
// every `retry` until the server takes it, and once more when the ducker ends.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "os/os.h"

namespace tarnix::platform {

class VolumeDucker {
 public:
  // `os` outlives the ducker.
  explicit VolumeDucker(os::Os& os, std::chrono::milliseconds retry = std::chrono::seconds(1));
  ~VolumeDucker();
  VolumeDucker(const VolumeDucker&) = delete;
  VolumeDucker& operator=(const VolumeDucker&) = delete;

  // Lowers the default output to `factor` (below 1) of its volume, unless it is lowered
  // already; the volume it had is kept.
  void duck(float factor);
  // Sets the kept volume again on the device that is the default output then.
  void restore();
  // Returns once the requests made so far have been tried.
  void settle();

 private:
  void run();
  // Carries out one wish; false when a kept volume could not be given back.
  bool apply(bool ducked, float factor);

  os::Os& os_;
  const std::chrono::milliseconds retry_;
  std::mutex mutex_;
  std::condition_variable asked_changed_;
  std::condition_variable done_changed_;
  bool want_ducked_ = false;
  float factor_ = 1.0f;
  std::uint64_t asked_ = 0;
  std::uint64_t done_ = 0;
  bool ending_ = false;
  std::optional<float> saved_volume_;  // the worker's alone, as is:
  bool lowered_ = false;               // the output was lowered from it and not set back since
  std::thread worker_;
};

}  // namespace tarnix::platform
