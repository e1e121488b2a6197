/*
 * Posts key events through an Input, turning a Command-only C or V press into the letter key found
 * for the layout, posted with flags chosen from the focused window's class. It remembers what each
 * chord press became, so the matching release lifts the same X key.
 */
#include "os/x11/clipboard_chords.h"

#include <X11/keysym.h>

namespace tarnix::os::x11 {
namespace {

constexpr EventFlags kChordModifiers =
    flag::kShift | flag::kControl | flag::kOption | flag::kCommand;

// The letter a chord key stands for; absent for other keys.
std::optional<unsigned long> chord_letter(KeyCode key) {
  if (key == key::kC) return XK_c;
  if (key == key::kV) return XK_v;
  return std::nullopt;
}

}  // namespace

void ClipboardChords::post(const KeyEvent& event, unsigned position,
                           const std::function<void()>& before_paste) {
  std::lock_guard lock(mutex_);
  const auto letter = chord_letter(event.key_code);
  // Only Command alone makes a chord: Command-Shift-C is posted by position like any key.
  if (letter && event.down && (event.flags & kChordModifiers) == flag::kCommand) {
    const auto flags = clipboard_chord_flags(focus_.window_class());
    if (!flags) {
      // Storing no key means the later release is swallowed too, so the window sees neither half.
      pressed_[event.key_code] = std::nullopt;
      return;
    }
    const LetterKey key = input_.letter_key(*letter, position);
    if (*letter == XK_v && before_paste) before_paste();
    // The press goes out with the chord flags, while its release is sent with the release event's
    // own flags.
    input_.post_key(key.key_code, true, *flags, key.group);
    pressed_[event.key_code] = key.key_code;
    return;
  }
  if (!event.down) {
    // A release with no recorded chord press falls through and is posted by position.
    if (auto it = pressed_.find(event.key_code); it != pressed_.end()) {
      const auto key = it->second;
      pressed_.erase(it);
      if (key) input_.post_key(*key, false, event.flags);
      return;
    }
  }
  input_.post_key(position, event.down, event.flags);
}

}  // namespace tarnix::os::x11
