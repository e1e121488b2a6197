#pragma once

// The overlay windows and what they show. For now it holds the application handle and the
// start-up state; the windows themselves come with the overlay pages.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "shell/app.h"

namespace tarnix::overlay {

struct OverlayResult {
  std::string prompt_name;
  std::string text;
};

struct OverlayState {
  bool pill_visible = false;
  std::optional<OverlayResult> result;
  bool hovering = false;
};

inline constexpr const char* kFirstOverlayLabel = "overlay-0";

class OverlayManager {
 public:
  explicit OverlayManager(shell::App app) : app_(std::move(app)) {}

  OverlayState state() const;
  std::uint64_t generation() const;
  std::string active_label() const;

  // Brings the overlay windows in line with the monitors. No overlay window exists yet.
  void sync_with_monitors() {}

 private:
  shell::App app_;
  mutable std::mutex mutex_;
  OverlayState state_;
  std::uint64_t generation_ = 0;
  std::string active_label_ = kFirstOverlayLabel;
};

}  // namespace tarnix::overlay
