#pragma once

// An in-memory desktop for tests: a front application with a text and a selection that
// answers a posted Command-C by copying the selection and a Command-V by inserting the
// pasteboard text, a pasteboard, held modifiers and keys the test changes as it goes, output
// devices with volumes, and a record of every call with the time it was made. The selection
// can also be read without keys, as X11's PRIMARY selection, while no other application
// has taken it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/os.h"

namespace tarnix::os::sim {

using TimePoint = std::chrono::steady_clock::time_point;

struct Call {
  TimePoint at;
  std::string what;  // e.g. `write "a\n"`, `post V down cmd`, `set volume 2 0.25`
};

class SimDesktop final : public Os {
 public:
  // `clock` stamps each recorded call (a virtual runtime's now() in tests).
  explicit SimDesktop(std::function<TimePoint()> clock);

  // The front application: its text with nothing selected, then a selection in bytes.
  void set_front_text(std::string text);
  void select(std::size_t begin, std::size_t end);
  // Another application selects a text, taking X11's PRIMARY selection: the keyless read in
  // front finds nothing then, until the front application selects again.
  void select_in_other_application();
  std::string front_text() const;

  // The pasteboard's plain text; absent when it holds no text (an image only, say).
  void set_pasteboard(std::optional<std::string> text);
  std::optional<std::string> pasteboard() const;
  // Its other forms (an image, rich text), beside the plain text; a write or a clear drops
  // them. A save gives the plain text as the form kTextForm, first.
  void set_pasteboard_forms(std::vector<PasteboardForm> forms);
  std::vector<PasteboardForm> pasteboard_forms() const;
  static constexpr const char* kTextForm = "text/plain;charset=utf-8";
  // What was last offered as the selection without keys.
  std::optional<std::string> offered_selection() const;

  void set_trusted(bool trusted);
  void hold_modifiers(EventFlags flags);
  // A key other than a modifier held, as a hotkey's own key: while it is down the hotkey's
  // grab takes every posted key event, so none reaches the front application.
  void hold_key(bool held);
  // A front application without a copy key (a terminal such as xterm): the chords do nothing
  // there.
  void set_front_takes_copy_chord(bool takes);
  // While set, reading the held modifiers throws, as a blocking task that fails.
  void fail_modifier_reads(bool fail);
  // A front application that takes `count` more pastes and then ignores the paste chord, as
  // one that hangs; absent: it takes every paste.
  void take_pastes(std::optional<int> count);

  // Output devices; a device without a volume has none to read or write.
  void add_output_device(DeviceId id, std::optional<float> volume);
  void set_default_output_device(std::optional<DeviceId> id);
  std::optional<float> volume_of(DeviceId id) const;

  void set_main_display_height(std::int64_t height);
  void set_capture_authorization(CaptureAuthorization status);

  std::vector<Call> calls() const;

  bool accessibility_trusted() override;
  bool pasteboard_clear() override;
  bool pasteboard_write(const std::string& text) override;
  std::optional<std::string> pasteboard_read() override;
  std::optional<PasteboardContents> pasteboard_save() override;
  bool pasteboard_restore(const PasteboardContents& contents) override;
  std::optional<EventSource> create_event_source(SourceState state) override;
  std::optional<KeyEvent> create_keyboard_event(const EventSource* source, KeyCode key,
                                                bool down) override;
  void set_event_flags(KeyEvent& event, EventFlags flags) override;
  void post_event(EventTap tap, const KeyEvent& event) override;
  EventFlags event_source_flags_state(SourceState state) override;
  bool keys_held() override;
  bool paste_taken() override;
  bool front_window_takes_copy_chord() override;
  std::optional<std::string> selection_read() override;
  bool selection_write(const std::string& text) override;
  std::optional<DeviceId> default_output_device() override;
  std::optional<float> output_volume(DeviceId device) override;
  bool set_output_volume(DeviceId device, float volume) override;
  std::int64_t main_display_height() override;
  CaptureAuthorization capture_authorization_status() override;

 private:
  void record(std::string what);  // with mutex_ held
  void answer_shortcut(const KeyEvent& event);

  mutable std::mutex mutex_;
  std::function<TimePoint()> clock_;
  std::vector<Call> calls_;
  bool trusted_ = true;
  std::optional<std::string> pasteboard_;
  std::vector<PasteboardForm> pasteboard_forms_;
  std::optional<std::string> offered_selection_;
  std::string text_;
  std::size_t selection_begin_ = 0;
  std::size_t selection_end_ = 0;
  bool selection_elsewhere_ = false;
  EventFlags held_ = 0;
  bool key_held_ = false;
  bool takes_copy_chord_ = true;
  bool fail_modifier_reads_ = false;
  std::optional<int> pastes_left_;
  bool pasted_since_write_ = false;
  std::map<DeviceId, std::optional<float>> devices_;
  std::optional<DeviceId> default_device_;
  std::int64_t display_height_ = 1080;
  CaptureAuthorization capture_ = CaptureAuthorization::Authorized;
};

// How a call shows a text and a key event in the record.
std::string quoted(const std::string& text);
std::string describe(const KeyEvent& event);

}  // namespace tarnix::os::sim
