#pragma once

// W3C key codes name physical key positions, and so do XKB key names ("AC01" is the key
// right of Caps Lock whatever it types). Looking a code up by its XKB name finds the key at
// that position on the keyboard in use, so a hotkey on KeyK stays on the same key under any
// layout.

#include <optional>
#include <string_view>

struct _XDisplay;

namespace tarnix::shell::gtk {

// The XKB key name of a W3C key code; absent for a code we do not know.
std::optional<std::string_view> xkb_key_name(std::string_view code);

// The X key code of the key at the position of `code` on the display's current keyboard;
// absent when the code is unknown or the keyboard has no such key.
std::optional<unsigned> x_key_code_at(_XDisplay* display, std::string_view code);

}  // namespace tarnix::shell::gtk
