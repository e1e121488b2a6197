#pragma once

// Another program on the X display that wants a hotkey of its own: it grabs a combination on
// the root window over its own connection, as a desktop's hotkey daemon would. Kept apart
// from the tests so that the X headers' macros do not meet the others.

#include <chrono>

struct _XDisplay;

namespace tarnix::shortcuts::testing {

class OtherProgram {
 public:
  // X modifier masks.
  static constexpr unsigned kShift = 1 << 0, kControl = 1 << 2, kAlt = 1 << 3;

  OtherProgram();  // on $DISPLAY
  ~OtherProgram();
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  // Grabs the key with the modifiers, with and without Caps Lock and Num Lock; false when
  // another client holds any of those grabs.
  bool grab(unsigned x_key_code, unsigned modifiers);
  // Whether a press of a grabbed key reached this program within `patience`.
  bool key_pressed(std::chrono::milliseconds patience);

 private:
  _XDisplay* display_;
};

}  // namespace tarnix::shortcuts::testing
