#pragma once

// The operating-system calls Tarnix makes, in the terms of the desktop it was designed for:
// macOS virtual key codes, Core Graphics event flags, a plain-text pasteboard, the default
// output device's volume as a scalar. Backends: os/x11 (the real desktop) and os/sim (an
// in-memory desktop for tests). Every call is safe from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnix::os {

using KeyCode = std::uint16_t;  // macOS virtual key code
using EventFlags = std::uint64_t;
using DeviceId = std::uint32_t;

// Core Graphics event flag bits.
namespace flag {
inline constexpr EventFlags kCapsLock = 0x10000;
inline constexpr EventFlags kShift = 0x20000;
inline constexpr EventFlags kControl = 0x40000;
inline constexpr EventFlags kOption = 0x80000;
inline constexpr EventFlags kCommand = 0x100000;
}  // namespace flag

// Virtual key codes of the ANSI keys Tarnix synthesizes.
namespace key {
inline constexpr KeyCode kC = 8;
inline constexpr KeyCode kV = 9;
}  // namespace key

enum class SourceState : int { CombinedSession = 0, HidSystem = 1 };
enum class EventTap : int { Hid = 0, Session = 1, AnnotatedSession = 2 };

struct EventSource {
  SourceState state;
};

struct KeyEvent {
  KeyCode key_code;
  bool down;
  EventFlags flags;
};

// One form the pasteboard's content was offered in.
struct PasteboardForm {
  std::string type;  // what it was offered as: "UTF8_STRING", "image/png", "text/html", ...
  std::string data;
  // What the bytes are labelled, where that differs from `type` (X11: the property type, such
  // as UTF8_STRING for TEXT); empty when it is `type`. And the bits of one unit: 8, 16 or 32.
  std::string data_type;
  int unit_bits = 8;

  friend bool operator==(const PasteboardForm&, const PasteboardForm&) = default;
};

// Everything the pasteboard held, every form of it, as far as the bound let it be kept.
struct PasteboardContents {
  std::vector<PasteboardForm> forms;
  bool truncated = false;  // forms were left out that would have passed the bound

  friend bool operator==(const PasteboardContents&, const PasteboardContents&) = default;
};

// What a pasteboard save keeps in all, at most.
inline constexpr std::size_t kMaxSavedPasteboardBytes = std::size_t{64} << 20;

enum class CaptureAuthorization : int {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  Authorized = 3
};

class Os {
 public:
  virtual ~Os() = default;

  // May this process post synthesized key events to other applications?
  virtual bool accessibility_trusted() = 0;

  // The general pasteboard, plain text only. Clearing leaves no item; writing adds one string
  // item. False when the pasteboard could not be reached or refused the write.
  virtual bool pasteboard_clear() = 0;
  virtual bool pasteboard_write(const std::string& text) = 0;
  // A text put there only to be pasted at once, marked so that clipboard managers leave it
  // out of their history. Where the pasteboard has no such mark, a plain write.
  virtual bool pasteboard_write_for_paste(const std::string& text) {
    return pasteboard_write(text);
  }
  // The first item's plain text; absent when no item has one or the pasteboard is unreachable.
  virtual std::optional<std::string> pasteboard_read() = 0;
  // Every form of what the pasteboard holds now, text forms first, up to
  // kMaxSavedPasteboardBytes in all: a form that would pass the bound is left out, and the
  // contents say so. Absent when nothing is on the pasteboard or it cannot be reached.
  virtual std::optional<PasteboardContents> pasteboard_save() = 0;
  // Puts what pasteboard_save kept back on the pasteboard, every form as it was offered.
  virtual bool pasteboard_restore(const PasteboardContents& contents) = 0;

  // Keyboard events: absent results mean the source or the event could not be created. An
  // event can be made without a source (null).
  virtual std::optional<EventSource> create_event_source(SourceState state) = 0;
  virtual std::optional<KeyEvent> create_keyboard_event(const EventSource* source, KeyCode key,
                                                        bool down) = 0;
  virtual void set_event_flags(KeyEvent& event, EventFlags flags) = 0;
  virtual void post_event(EventTap tap, const KeyEvent& event) = 0;
  // The modifier flags held now.
  virtual EventFlags event_source_flags_state(SourceState state) = 0;
  // Whether any key of the keyboard is held down now, a modifier or any other.
  virtual bool keys_held() = 0;
  // After a paste chord: whether the front application took the pasteboard's text, waiting a
  // few seconds at most while it has not yet; false when no paste chord reached it since the
  // pasteboard was last written.
  virtual bool paste_taken() = 0;

  // Whether the window the keys go to takes the copy and paste chords; false for a terminal
  // that has no clipboard keys, where a chord would reach the running command.
  virtual bool front_window_takes_copy_chord() = 0;
  // The text the user has selected, read without posting a key (on X11 the PRIMARY
  // selection, which every application owns while it shows a selection); absent when there is
  // none or its owner does not answer in time.
  virtual std::optional<std::string> selection_read() = 0;
  // Offers `text` as the user's selection (PRIMARY on X11), for the windows that paste from
  // it without a key of their own (a middle click, xterm's Shift-Insert). False when it could
  // not be offered, and where the desktop has no such selection.
  virtual bool selection_write(const std::string& text) = 0;

  // The default output device and its volume, a scalar where 1 is full volume.
  virtual std::optional<DeviceId> default_output_device() = 0;
  virtual std::optional<float> output_volume(DeviceId device) = 0;
  virtual bool set_output_volume(DeviceId device, float volume) = 0;

  // The height of the main display in pixels.
  virtual std::int64_t main_display_height() = 0;

  virtual CaptureAuthorization capture_authorization_status() = 0;

  // The program is ending: what it holds on the pasteboard goes to whatever keeps the
  // pasteboard beyond the life of its owner, within a bound. Destroying the Os does it too.
  virtual void keep_pasteboard_after_exit() {}
};

}  // namespace tarnix::os
