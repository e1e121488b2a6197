/*
 * Looks a virtual key code up in a table of W3C key codes, then translates the stored flag bits
 * one by one into the service's modifier bits.
 */
#include "shortcuts/key_table.h"

#include <array>
#include <string_view>

#include "state/records.h"

namespace tarnix::shortcuts {
namespace {

// W3C key codes by macOS virtual key code 0..50; empty for none.
constexpr std::array<std::string_view, 51> kKeys = {
    "KeyA",  "KeyS",        "KeyD",      "KeyF",   "KeyH",   "KeyG",   "KeyZ",         "KeyX",
    "KeyC",  "KeyV",        "",          "KeyB",   "KeyQ",   "KeyW",   "KeyE",         "KeyR",
    "KeyY",  "KeyT",        "Digit1",    "Digit2", "Digit3", "Digit4", "Digit6",       "Digit5",
    "Equal", "Digit9",      "Digit7",    "Minus",  "Digit8", "Digit0", "BracketRight", "KeyO",
    "KeyU",  "BracketLeft", "KeyI",      "KeyP",   "Enter",  "KeyL",   "KeyJ",         "Quote",
    "KeyK",  "Semicolon",   "Backslash", "Comma",  "Slash",  "KeyN",   "KeyM",         "Period",
    "Tab",   "Space",       "Backquote",
};

}  // namespace

std::optional<shell::Shortcut> hotkey_from_combo(std::uint32_t key_code, std::uint32_t modifiers) {
  // The size check comes first, so no code past the end of the table is read.
  if (key_code >= kKeys.size() || kKeys[key_code].empty()) return std::nullopt;
  shell::Shortcut shortcut{std::string(kKeys[key_code]), 0};
  // Example: key code 40 with the Command and Shift flags gives "KeyK" with kSuper | kShift, that
  // is 12; Option becomes kAlt.
  if (modifiers & state::kOptionFlag) shortcut.modifiers |= shell::Shortcut::kAlt;
  if (modifiers & state::kControlFlag) shortcut.modifiers |= shell::Shortcut::kControl;
  if (modifiers & state::kShiftFlag) shortcut.modifiers |= shell::Shortcut::kShift;
  if (modifiers & state::kCommandFlag) shortcut.modifiers |= shell::Shortcut::kSuper;
  return shortcut;
}

}  // namespace tarnix::shortcuts
