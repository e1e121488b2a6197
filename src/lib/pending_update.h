#pragma once

// The update that was downloaded and waits to be installed, if any.

#include <mutex>
#include <optional>
#include <string>

namespace tarnix::lib {

struct UpdateInfo {
  std::string version;
};

class PendingUpdate {
 public:
  std::optional<UpdateInfo> get() const {
    std::lock_guard lock(mutex_);
    return update_;
  }
  void set(std::optional<UpdateInfo> update) {
    std::lock_guard lock(mutex_);
    update_ = std::move(update);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<UpdateInfo> update_;
};

}  // namespace tarnix::lib
