#pragma once

// A stored hotkey (macOS virtual key code and flag bits) as a combination of the
// system-wide hotkey service.

#include <cstdint>
#include <optional>

#include "shell/services.h"

namespace tarnix::shortcuts {

// Absent for a key with no entry: the modifier keys, the section-sign key (10) and every
// code from 51 up (Delete, Escape, function keys, arrows, keypad). Caps Lock, Function and
// other bits are dropped.
std::optional<shell::Shortcut> hotkey_from_combo(std::uint32_t key_code, std::uint32_t modifiers);

}  // namespace tarnix::shortcuts
