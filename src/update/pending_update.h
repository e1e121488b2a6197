#pragma once

// The update that a check found and that waits to be installed, if any. Never written to
// disk: after a restart the settings page checks again.

#include <mutex>
#include <optional>
#include <utility>

#include "update/manifest.h"

namespace tarnix::update {

// The lock is held for a move only, never across the network, so no task waits on it for
// longer than that.
class PendingUpdate {
 public:
  std::optional<Release> get() const {
    std::lock_guard lock(mutex_);
    return update_;
  }
  // Replaces what was stored: a check that found nothing empties it.
  void store(std::optional<Release> update) {
    std::lock_guard lock(mutex_);
    update_ = std::move(update);
  }
  // Leaves it empty.
  std::optional<Release> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(update_, std::nullopt);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Release> update_;
};

}  // namespace tarnix::update
