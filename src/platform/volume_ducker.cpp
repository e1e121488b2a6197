#include "platform/volume_ducker.h"

namespace tarnix::platform {

VolumeDucker::VolumeDucker(os::Os& os, std::chrono::milliseconds retry)
    : os_(os), retry_(retry), worker_([this] { run(); }) {}

VolumeDucker::~VolumeDucker() {
  {
    std::lock_guard lock(mutex_);
    want_ducked_ = false;
    ending_ = true;
  }
  asked_changed_.notify_all();
  worker_.join();
}

void VolumeDucker::duck(float factor) {
  {
    std::lock_guard lock(mutex_);
    want_ducked_ = true;
    factor_ = factor;
    ++asked_;
  }
  asked_changed_.notify_all();
}

void VolumeDucker::restore() {
  {
    std::lock_guard lock(mutex_);
    want_ducked_ = false;
    ++asked_;
  }
  asked_changed_.notify_all();
}

void VolumeDucker::settle() {
  std::unique_lock lock(mutex_);
  const std::uint64_t asked = asked_;
  done_changed_.wait(lock, [&] { return done_ >= asked || ending_; });
}

void VolumeDucker::run() {
  std::unique_lock lock(mutex_);
  while (!ending_) {
    const std::uint64_t seen = asked_;
    const bool ducked = want_ducked_;
    const float factor = factor_;
    lock.unlock();
    const bool settled = apply(ducked, factor);
    lock.lock();
    done_ = seen;
    done_changed_.notify_all();
    const auto woken = [&] { return ending_ || asked_ != seen; };
    if (settled) {
      asked_changed_.wait(lock, woken);
    } else {
      asked_changed_.wait_for(lock, retry_, woken);
    }
  }
  lock.unlock();
  apply(false, 1.0f);  // the program is ending: the user's volume goes back with it
}

bool VolumeDucker::apply(bool ducked, float factor) {
  if (ducked) {
    if (lowered_) return true;
    if (!saved_volume_) {
      const std::optional<os::DeviceId> device = os_.default_output_device();
      const std::optional<float> volume = device ? os_.output_volume(*device) : std::nullopt;
      if (!volume || !(*volume > 0.0f)) return true;
      saved_volume_ = *volume;
    }
    // A volume still owed from a restore that did not go through is the one lowered from,
    // never read again: the output may be a new one (a restarted server).
    if (auto now = os_.default_output_device())
      lowered_ = os_.set_output_volume(*now, *saved_volume_ * factor);
    return true;
  }
  if (!saved_volume_) return true;
  lowered_ = false;
  const std::optional<os::DeviceId> device = os_.default_output_device();
  if (!device || !os_.set_output_volume(*device, *saved_volume_)) return false;
  saved_volume_.reset();
  return true;
}

}  // namespace tarnix::platform
