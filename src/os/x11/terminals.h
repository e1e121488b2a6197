#pragma once

// Which copy and paste chords a window takes, by its WM_CLASS. In a terminal emulator
// Control-C interrupts the running command and Control-V inserts a control character, so
// terminals get their own clipboard chords.

#include <optional>
#include <string>

#include "os/os.h"

namespace tarnix::os::x11 {

// The two names of a window's WM_CLASS.
struct WindowClass {
  std::string instance;
  std::string name;
};

// The modifiers of the copy and paste chords in a window of that class, as event flags
// (Command posts Control): Command in an ordinary application or when no window is known,
// Command and Shift in most terminal emulators, Command and Option in urxvt. Absent for a
// terminal with no key for the clipboard (xterm), where any chord would reach the command.
std::optional<EventFlags> clipboard_chord_flags(const std::optional<WindowClass>& window);

}  // namespace tarnix::os::x11
