#pragma once

// Posts key events, turning the copy and paste chords (Command-C, Command-V) into what copies
// and pastes in the focused window under the keyboard layout in use: the key that types "c" or
// "v" wherever the layout has it, and a terminal emulator's own chord. Every other key is
// posted by its physical position.

#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "os/os.h"
#include "os/x11/focused_window.h"
#include "os/x11/input.h"

namespace tarnix::os::x11 {

class ClipboardChords {
 public:
  ClipboardChords(Input& input, FocusedWindow& focus) : input_(input), focus_(focus) {}

  // Posts `event`, whose key sits at X key code `position`. `before_paste` runs just before a
  // paste chord goes out, and not when the focused window takes none.
  void post(const KeyEvent& event, unsigned position,
            const std::function<void()>& before_paste = {});

 private:
  std::mutex mutex_;
  Input& input_;
  FocusedWindow& focus_;
  // The X key each chord key went down as, so its release lifts that key; absent when the
  // chord was not posted at all.
  std::map<KeyCode, std::optional<unsigned>> pressed_;
};

}  // namespace tarnix::os::x11
