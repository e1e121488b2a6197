#pragma once

// Where the keyboard layout in use has a letter: a chord such as Control-C means the key that
// types "c", wherever the layout puts it.

#include <optional>

struct _XDisplay;

namespace tarnix::os::x11 {

struct LetterKey {
  unsigned key_code;         // X key code
  std::optional<int> group;  // the layout group to select while it is pressed; absent: as is
};

// The key that types `letter` (an X keysym) without Shift in the active layout group. When
// that group has none (a Cyrillic layout beside a Latin one), a key that types it in another
// group, with that group. When no group has one, the key at `position`.
LetterKey find_letter_key(_XDisplay* display, unsigned long letter, unsigned position);

}  // namespace tarnix::os::x11
