#pragma once

// Lowers the output volume while a recording runs and gives it back, on a thread of its own:
// the sound server may be slow or stopped, and no caller waits for it. Requests are carried
// out in order, the latest one winning. A volume that could not be given back is tried again
// every `retry` until the server takes it, and once more when the ducker ends.
// While the output is lowered the user's volume is also kept in the data folder
// (storage/kept_volume.h), so that a process that ends without giving it back (killed, or a
// server that did not answer at exit) has it given back by the next ducker made there, when
// the output still has the value set in its place: a volume the user set since stays.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "os/os.h"

namespace tarnix::platform {

class VolumeDucker {
 public:
  // `os` outlives the ducker. An empty `data_dir` keeps nothing on disk.
  explicit VolumeDucker(os::Os& os, std::filesystem::path data_dir = {},
                        std::chrono::milliseconds retry = std::chrono::seconds(1));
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
  // A volume left by an earlier process is owed only while the output still has the value
  // set in its place; false while that cannot be told.
  bool settle_left_volume();
  // False when the volume could not be kept: the output is then not lowered.
  bool keep_on_disk(float volume, float lowered);
  void forget_on_disk();

  os::Os& os_;
  const std::filesystem::path data_dir_;
  const std::chrono::milliseconds retry_;
  std::mutex mutex_;
  std::condition_variable asked_changed_;
  std::condition_variable done_changed_;
  bool want_ducked_ = false;
  float factor_ = 1.0f;
  std::uint64_t asked_ = 1;  // the worker's first pass gives back a volume left on disk
  std::uint64_t done_ = 0;
  bool ending_ = false;
  std::optional<float> saved_volume_;  // the worker's alone, as is:
  bool lowered_ = false;               // the output was lowered from it and not set back since
  std::optional<float> owed_if_at_;    // saved_volume_ came from disk: owed while the output is at this
  std::thread worker_;
};

}  // namespace tarnix::platform
