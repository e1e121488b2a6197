#pragma once

// What the overlay shows: the status pill, the result panel and the hovering flag, and the
// "overlay-update" payload that carries them to one overlay window.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/settings.h"
#include "workflow/ports.h"

namespace tarnix::overlay {

enum class PillKind { Hidden, TextCaptured, Recording, Processing, Done, Error };

std::string_view name_of(PillKind kind);

struct Pill {
  PillKind kind = PillKind::Hidden;
  std::string text;  // the prompt's name, or the message of an error
  friend bool operator==(const Pill&, const Pill&) = default;
};

struct ResultPanel {
  std::string prompt_name;
  std::string text;
  std::uint64_t remaining_seconds = 0;
  bool pinned = false;
  friend bool operator==(const ResultPanel&, const ResultPanel&) = default;
};

struct OverlayState {
  Pill pill;
  std::optional<ResultPanel> result;
  bool hovering = false;
};

// The pill a workflow status shows.
Pill pill_of(const workflow::Status& status);

// The whole seconds a result stays, from the overlayDuration setting: below zero or not a
// number is 0, the fraction is cut off, and the count is capped at 2^63 - 1.
std::uint64_t result_seconds(double overlay_duration);

// The compact JSON text sent to one window. A window that is not the active monitor's gets
// the hidden pill and result, and the settings all the same.
std::string overlay_payload(const Pill& pill, const std::optional<ResultPanel>& result,
                            const state::AppSettings& settings, bool active_monitor);

}  // namespace tarnix::overlay
