#pragma once

// macOS virtual key codes name physical key positions; X key codes do too (evdev numbering,
// the Linux key number plus 8), so one fixed table maps the one onto the other whatever
// layout is active.

#include <optional>

#include "os/os.h"

namespace tarnix::os::x11 {

// The X key code of the key at the position of `key`; absent for keys X lacks (Fn).
std::optional<unsigned> x_key_code(KeyCode key);

}  // namespace tarnix::os::x11
