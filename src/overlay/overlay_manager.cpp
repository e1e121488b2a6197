#include "overlay/overlay_manager.h"

namespace tarnix::overlay {

OverlayState OverlayManager::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::uint64_t OverlayManager::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

std::string OverlayManager::active_label() const {
  std::lock_guard lock(mutex_);
  return active_label_;
}

}  // namespace tarnix::overlay
