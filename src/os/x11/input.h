#pragma once

// The X connection for synthesized keys (XTest), the held modifiers and the display size.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "os/os.h"
#include "os/x11/keyboard_layout.h"

struct _XDisplay;

namespace tarnix::os::x11 {

class Input {
 public:
  // An empty name opens $DISPLAY. A display that cannot be opened leaves the input not ready.
  explicit Input(const std::string& display_name);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // The display is open and has XTest.
  bool ready() const { return ready_; }

  // Posts one key press or release of X key code `key` as if exactly the modifiers of
  // `flags` were held: held modifier keys the flags do not name (AltGr too, but no lock key)
  // are lifted around it and the missing ones pressed. Command is posted as Control, the
  // desktop's shortcut modifier.
  // With a layout `group`, that group is selected for the key alone and the one in use
  // selected again right after it. Every key event goes into posted_keys() first.
  void post_key(unsigned key, bool down, EventFlags flags, std::optional<int> group = {});

  // The key for `letter` (an X keysym) in the layout in use, see find_letter_key; `position`
  // when the display is not open.
  LetterKey letter_key(unsigned long letter, unsigned position);

  // The modifiers held now, in event flag bits: Shift, Caps Lock, Control, Mod1 as Option,
  // Mod4 as Command.
  EventFlags held_flags();
  // Whether any key is down now, by the server's key map.
  bool keys_held();

  // The height of the primary monitor, or of the screen when there is none.
  std::int64_t main_display_height();

 private:
  std::mutex mutex_;
  _XDisplay* display_ = nullptr;
  bool ready_ = false;
};

}  // namespace tarnix::os::x11
