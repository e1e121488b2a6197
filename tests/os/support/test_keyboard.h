#pragma once

// A user's hands on the X keyboard: presses and releases keys through XTest on a connection
// of its own, and lets go of every key still held at the end.

#include <set>
#include <string>

struct _XDisplay;

namespace tarnix::testing {

class TestKeyboard {
 public:
  explicit TestKeyboard(const std::string& display);
  ~TestKeyboard();
  TestKeyboard(const TestKeyboard&) = delete;
  TestKeyboard& operator=(const TestKeyboard&) = delete;

  void press(unsigned x_key_code);
  void release(unsigned x_key_code);
  void tap(unsigned x_key_code);
  // The layout group in use (0 is the first layout of the list).
  int layout_group();

  // X key codes of the evdev keymap.
  static constexpr unsigned kShift = 50, kControl = 37, kAlt = 64, kSuper = 133, kCapsLock = 66;
  // Right Alt: AltGr (ISO_Level3_Shift, Mod5) in layouts such as "de".
  static constexpr unsigned kRightAlt = 108;
  // Letter keys by position (the US names).
  static constexpr unsigned kC = 54, kD = 40;

 private:
  _XDisplay* display_;
  std::set<unsigned> held_;
};

// Sets the keyboard layouts of the display, as setxkbmap -layout "us,ru" -variant ",": the
// first is in use. The server keeps it while any client is connected: Xvfb goes back to its
// own keymap when the last one leaves.
void set_keyboard_layout(const std::string& display, const std::string& layouts,
                         const std::string& variants = "");

// Sets the keyboard focus to PointerRoot, as with no window manager: the keys go to the
// window under the pointer.
void focus_pointer_root(const std::string& display);

// Takes the CLIPBOARD and never answers a request, like a hung application.
class SilentOwner {
 public:
  explicit SilentOwner(const std::string& display);
  ~SilentOwner();
  SilentOwner(const SilentOwner&) = delete;
  SilentOwner& operator=(const SilentOwner&) = delete;

 private:
  _XDisplay* display_;
};

}  // namespace tarnix::testing
