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

// A keyboard grab of this program's own, as a menu it opens takes: on GDK's connection, to a
// window of its own, while it lasts. It takes over the keyboard from a hotkey held now.
class OwnKeyboardGrab {
 public:
  OwnKeyboardGrab();
  ~OwnKeyboardGrab();
  OwnKeyboardGrab(const OwnKeyboardGrab&) = delete;
  OwnKeyboardGrab& operator=(const OwnKeyboardGrab&) = delete;
  bool taken() const { return taken_; }

 private:
  unsigned long window_ = 0;
  bool taken_ = false;
};

}  // namespace tarnix::shortcuts::testing
