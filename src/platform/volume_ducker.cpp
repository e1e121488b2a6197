#include "platform/volume_ducker.h"

#include <cmath>
#include <cstdio>

#include "storage/kept_volume.h"

namespace tarnix::platform {
namespace {

// A volume read back from the server is the one set within its steps (1/65536).
bool same_volume(float a, float b) { return std::fabs(a - b) < 0.005f; }

}  // namespace

VolumeDucker::VolumeDucker(os::Os& os, std::filesystem::path data_dir,
                           std::chrono::milliseconds retry)
    : os_(os), data_dir_(std::move(data_dir)), retry_(retry) {
  // The worker's first pass, a restore, gives a left volume back.
  if (!data_dir_.empty()) {
    if (const auto left = storage::load_kept_volume(data_dir_)) {
      saved_volume_ = left->volume;
      owed_if_at_ = left->lowered;
    }
  }
  worker_ = std::thread([this] { run(); });
}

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
  if (!settle_left_volume()) return false;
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
    const float lowered = *saved_volume_ * factor;
    if (auto now = os_.default_output_device(); now && keep_on_disk(*saved_volume_, lowered))
      lowered_ = os_.set_output_volume(*now, lowered);
    return true;
  }
  if (!saved_volume_) return true;
  lowered_ = false;
  const std::optional<os::DeviceId> device = os_.default_output_device();
  if (!device || !os_.set_output_volume(*device, *saved_volume_)) return false;
  saved_volume_.reset();
  forget_on_disk();
  return true;
}

bool VolumeDucker::settle_left_volume() {
  if (!owed_if_at_) return true;
  const std::optional<os::DeviceId> device = os_.default_output_device();
  const std::optional<float> volume = device ? os_.output_volume(*device) : std::nullopt;
  if (!volume) return false;
  if (!same_volume(*volume, *owed_if_at_)) {
    saved_volume_.reset();
    forget_on_disk();
  }
  owed_if_at_.reset();
  return true;
}

// Lowering a volume that could not be kept would lose it for good if the process ended
// before giving it back: the recording goes on at the user's volume instead.
bool VolumeDucker::keep_on_disk(float volume, float lowered) {
  if (data_dir_.empty()) return true;
  const storage::Saved kept = storage::save_kept_volume(data_dir_, {volume, lowered});
  if (!kept) {
    std::fprintf(stderr, "The volume is not lowered while recording: %s: %s\n",
                 kept.error().message.c_str(), kept.error().cause.message().c_str());
  }
  return static_cast<bool>(kept);
}

void VolumeDucker::forget_on_disk() {
  if (data_dir_.empty()) return;
  if (const storage::Saved gone = storage::forget_kept_volume(data_dir_); !gone) {
    std::fprintf(stderr, "%s: %s\n", gone.error().message.c_str(),
                 gone.error().cause.message().c_str());
  }
}

}  // namespace tarnix::platform
