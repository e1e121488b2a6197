/*
 * An in-memory desktop behind the Os interface for tests. It models one front text field with a
 * selection, a pasteboard with a text item and other forms, held keys and modifiers, output
 * devices and a few settings. Each Os call takes the mutex and appends a timestamped line to the
 * call log, so tests can check the exact order of calls. A posted command-C or command-V down
 * event is answered as a text field would answer it, copying the selection or pasting over it. The
 * setters write no log line and let tests arrange the scene.
 */
#include "os/sim/sim_desktop.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace tarnix::os::sim {
namespace {

// Caps Lock is outside the mask, so a held Caps Lock does not spoil a command shortcut.
constexpr EventFlags kShortcutMask = flag::kShift | flag::kControl | flag::kOption | flag::kCommand;

std::string key_name(KeyCode key) {
  switch (key) {
    case key::kC:
      return "C";
    case key::kV:
      return "V";
    default:
      // Keys without a name appear as their number.
      return std::to_string(key);
  }
}

std::string flag_names(EventFlags flags) {
  // The fixed order decides how names are joined: flags 0x120000 read "shift+cmd".
  static constexpr std::pair<EventFlags, const char*> kNames[] = {{flag::kShift, "shift"},
                                                                  {flag::kControl, "ctrl"},
                                                                  {flag::kOption, "opt"},
                                                                  {flag::kCommand, "cmd"},
                                                                  {flag::kCapsLock, "caps"}};
  std::string names;
  for (auto [bit, name] : kNames) {
    if (!(flags & bit)) continue;
    if (!names.empty()) names += '+';
    names += name;
  }
  return names;
}

}  // namespace

// Escapes newline, carriage return, quote and backslash, so each logged text stays on one line and
// reads back unambiguously.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out + '"';
}

// A command-V down event reads "V down cmd"; with no flags, only "V down".
std::string describe(const KeyEvent& event) {
  std::string out = key_name(event.key_code) + (event.down ? " down" : " up");
  if (std::string names = flag_names(event.flags); !names.empty()) out += " " + names;
  return out;
}

SimDesktop::SimDesktop(std::function<TimePoint()> clock) : clock_(std::move(clock)) {}

// Takes no lock: every caller already holds mutex_. The clock is read when the line is logged.
void SimDesktop::record(std::string what) { calls_.push_back({clock_(), std::move(what)}); }

void SimDesktop::set_front_text(std::string text) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
  // New text puts an empty selection at its end.
  selection_begin_ = selection_end_ = text_.size();
}

void SimDesktop::select(std::size_t begin, std::size_t end) {
  std::lock_guard lock(mutex_);
  // Both ends are clamped, end to the text length and begin to end. So select(5, 2) on ten
  // characters gives an empty selection at 2.
  selection_end_ = std::min(end, text_.size());
  selection_begin_ = std::min(begin, selection_end_);
  // A new selection in the field replaces one made in another application.
  selection_elsewhere_ = false;
}

void SimDesktop::select_in_other_application() {
  std::lock_guard lock(mutex_);
  // selection_read then reports none, while the field's own selection still answers copy chords.
  selection_elsewhere_ = true;
}

std::string SimDesktop::front_text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void SimDesktop::set_pasteboard(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  pasteboard_ = std::move(text);
}

std::optional<std::string> SimDesktop::pasteboard() const {
  std::lock_guard lock(mutex_);
  return pasteboard_;
}

void SimDesktop::set_pasteboard_forms(std::vector<PasteboardForm> forms) {
  std::lock_guard lock(mutex_);
  pasteboard_forms_ = std::move(forms);
}

std::vector<PasteboardForm> SimDesktop::pasteboard_forms() const {
  std::lock_guard lock(mutex_);
  return pasteboard_forms_;
}

std::optional<std::string> SimDesktop::offered_selection() const {
  std::lock_guard lock(mutex_);
  return offered_selection_;
}

void SimDesktop::set_trusted(bool trusted) {
  std::lock_guard lock(mutex_);
  trusted_ = trusted;
}

void SimDesktop::hold_modifiers(EventFlags flags) {
  std::lock_guard lock(mutex_);
  held_ = flags;
}

void SimDesktop::hold_key(bool held) {
  std::lock_guard lock(mutex_);
  key_held_ = held;
}

void SimDesktop::set_front_takes_copy_chord(bool takes) {
  std::lock_guard lock(mutex_);
  takes_copy_chord_ = takes;
}

void SimDesktop::fail_modifier_reads(bool fail) {
  std::lock_guard lock(mutex_);
  fail_modifier_reads_ = fail;
}

// Absent means any number of pastes. A count lets that many command-V presses through, and the
// field ignores the rest.
void SimDesktop::take_pastes(std::optional<int> count) {
  std::lock_guard lock(mutex_);
  pastes_left_ = count;
}

void SimDesktop::add_output_device(DeviceId id, std::optional<float> volume) {
  std::lock_guard lock(mutex_);
  // A device added without a volume exists, but its volume can be neither read nor set.
  devices_[id] = volume;
}

void SimDesktop::set_default_output_device(std::optional<DeviceId> id) {
  std::lock_guard lock(mutex_);
  default_device_ = id;
}

std::optional<float> SimDesktop::volume_of(DeviceId id) const {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(id);
  return it == devices_.end() ? std::nullopt : it->second;
}

void SimDesktop::set_main_display_height(std::int64_t height) {
  std::lock_guard lock(mutex_);
  display_height_ = height;
}

void SimDesktop::set_capture_authorization(CaptureAuthorization status) {
  std::lock_guard lock(mutex_);
  capture_ = status;
}

std::vector<Call> SimDesktop::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool SimDesktop::accessibility_trusted() {
  std::lock_guard lock(mutex_);
  record("trusted?");
  return trusted_;
}

bool SimDesktop::pasteboard_clear() {
  std::lock_guard lock(mutex_);
  record("clear");
  pasteboard_.reset();
  pasteboard_forms_.clear();
  // New content has not been pasted yet; paste_taken answers false until a command-V lands.
  pasted_since_write_ = false;
  return true;
}

bool SimDesktop::pasteboard_write(const std::string& text) {
  std::lock_guard lock(mutex_);
  record("write " + quoted(text));
  pasteboard_ = text;
  // A plain write drops every other form, leaving only the text item.
  pasteboard_forms_.clear();
  pasted_since_write_ = false;
  return true;
}

std::optional<PasteboardContents> SimDesktop::pasteboard_save() {
  std::lock_guard lock(mutex_);
  record("save");
  // Absent only when there is neither a text item nor any other form.
  if (!pasteboard_ && pasteboard_forms_.empty()) return std::nullopt;
  PasteboardContents contents;
  // The text item comes first, as the interface asks of text forms, with 8-bit units and no
  // separate label.
  if (pasteboard_) contents.forms.push_back({kTextForm, *pasteboard_, {}, 8});
  contents.forms.insert(contents.forms.end(), pasteboard_forms_.begin(), pasteboard_forms_.end());
  return contents;
}

bool SimDesktop::pasteboard_restore(const PasteboardContents& contents) {
  std::lock_guard lock(mutex_);
  std::string what = "restore";
  // Restoring replaces everything. A kTextForm form becomes the text item, and the last one wins
  // if there are several; other forms are kept as given. The log lists each text quoted and each
  // other form by its type.
  pasteboard_.reset();
  pasteboard_forms_.clear();
  for (const PasteboardForm& form : contents.forms) {
    if (form.type == kTextForm) {
      what += " " + quoted(form.data);
      pasteboard_ = form.data;
    } else {
      what += " " + form.type;
      pasteboard_forms_.push_back(form);
    }
  }
  record(std::move(what));
  return true;
}

std::optional<std::string> SimDesktop::pasteboard_read() {
  std::lock_guard lock(mutex_);
  record("read");
  return pasteboard_;
}

std::optional<EventSource> SimDesktop::create_event_source(SourceState state) {
  std::lock_guard lock(mutex_);
  record(state == SourceState::HidSystem ? "source hid" : "source combined");
  return EventSource{state};
}

std::optional<KeyEvent> SimDesktop::create_keyboard_event(const EventSource* source, KeyCode key,
                                                          bool down) {
  std::lock_guard lock(mutex_);
  KeyEvent event{key, down, 0};
  // Events start with no flags, which set_event_flags adds. An event made without a source is
  // marked as such in the log.
  record("event " + describe(event) + (source ? "" : " without source"));
  return event;
}

void SimDesktop::set_event_flags(KeyEvent& event, EventFlags flags) {
  std::lock_guard lock(mutex_);
  event.flags = flags;
  record("flags " + describe(event));
}

void SimDesktop::post_event(EventTap tap, const KeyEvent& event) {
  std::lock_guard lock(mutex_);
  // The annotated session tap goes unmarked; any other tap logs its number, e.g. " tap 0" for Hid.
  record("post " + describe(event) +
         (tap == EventTap::AnnotatedSession ? "" : " tap " + std::to_string(int(tap))));
  // Runs with the mutex still held, since answer_shortcut takes no lock of its own.
  answer_shortcut(event);
}

// What an ordinary text field does with a shortcut: the flags of the event decide, not the
// keys held.
void SimDesktop::answer_shortcut(const KeyEvent& event) {
  // While a key is held, or when the window takes no clipboard chords, the chord does nothing.
  if (key_held_ || !takes_copy_chord_) return;
  // Only a down event whose shortcut modifiers are exactly command counts, so command-shift-V or a
  // bare V is ignored.
  if (!event.down || (event.flags & kShortcutMask) != flag::kCommand) return;
  // Copying an empty selection leaves the pasteboard as it was, and copying never clears the other
  // forms.
  if (event.key_code == key::kC && selection_end_ > selection_begin_) {
    pasteboard_ = text_.substr(selection_begin_, selection_end_ - selection_begin_);
  } else if (event.key_code == key::kV && pasteboard_) {
    // A count of 0 swallows the paste; a positive count is used up one at a time.
    if (pastes_left_ == 0) return;
    if (pastes_left_) --*pastes_left_;
    // The paste replaces the selection and puts the caret after it. With text "abcdef", 1..3
    // selected and "XY" on the pasteboard, the text becomes "aXYdef" with the caret at 3.
    text_.replace(selection_begin_, selection_end_ - selection_begin_, *pasteboard_);
    selection_begin_ = selection_end_ = selection_begin_ + pasteboard_->size();
    pasted_since_write_ = true;
  }
}

bool SimDesktop::paste_taken() {
  std::lock_guard lock(mutex_);
  record("taken?");
  return pasted_since_write_;
}

EventFlags SimDesktop::event_source_flags_state(SourceState state) {
  std::lock_guard lock(mutex_);
  record(state == SourceState::CombinedSession ? "modifiers?" : "modifiers? hid");
  // The throw comes after the log line, so tests see the attempt even when the read fails.
  if (fail_modifier_reads_) throw std::runtime_error("modifier state unavailable");
  return held_;
}

bool SimDesktop::keys_held() {
  std::lock_guard lock(mutex_);
  record("keys?");
  // A held shortcut modifier counts as a held key; Caps Lock does not.
  return key_held_ || (held_ & kShortcutMask) != 0;
}

bool SimDesktop::front_window_takes_copy_chord() {
  std::lock_guard lock(mutex_);
  record("copy chord?");
  return takes_copy_chord_;
}

std::optional<std::string> SimDesktop::selection_read() {
  std::lock_guard lock(mutex_);
  record("selection");
  // Absent for an empty selection or for one made in another application.
  if (selection_elsewhere_ || selection_end_ == selection_begin_) return std::nullopt;
  return text_.substr(selection_begin_, selection_end_ - selection_begin_);
}

bool SimDesktop::selection_write(const std::string& text) {
  std::lock_guard lock(mutex_);
  record("offer selection " + quoted(text));
  // Offering a selection leaves the field and the pasteboard alone; tests read it through
  // offered_selection.
  offered_selection_ = text;
  return true;
}

std::optional<DeviceId> SimDesktop::default_output_device() {
  std::lock_guard lock(mutex_);
  record("default device?");
  return default_device_;
}

std::optional<float> SimDesktop::output_volume(DeviceId device) {
  std::lock_guard lock(mutex_);
  record("volume " + std::to_string(device) + "?");
  auto it = devices_.find(device);
  return it == devices_.end() ? std::nullopt : it->second;
}

bool SimDesktop::set_output_volume(DeviceId device, float volume) {
  std::lock_guard lock(mutex_);
  std::ostringstream what;
  what << "set volume " << device << ' ' << volume;
  record(what.str());
  auto it = devices_.find(device);
  // Fails for an unknown device or one added without a volume; the attempt is logged either way.
  if (it == devices_.end() || !it->second) return false;
  it->second = volume;
  return true;
}

std::int64_t SimDesktop::main_display_height() {
  std::lock_guard lock(mutex_);
  record("display height?");
  return display_height_;
}

CaptureAuthorization SimDesktop::capture_authorization_status() {
  std::lock_guard lock(mutex_);
  record("capture status?");
  return capture_;
}

}  // namespace tarnix::os::sim
