/*
 * Implements the Os interface on an X11 desktop by handing each job to a helper. Keys and held
 * modifiers go to Input, and the front window's class to FocusedWindow. Clipboard ownership goes
 * to ClipboardOwner, and output volume and capture to PulseAudio. A clipboard clear is only
 * recorded at first. commit_clear applies it before any read, keystroke or exit, and a write that
 * comes first cancels it. PRIMARY has its own owner, started on first use under a mutex.
 */
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "os/x11/clipboard_chords.h"
#include "os/x11/clipboard_owner.h"
#include "os/x11/clipboard_reader.h"
#include "os/x11/focused_window.h"
#include "os/x11/input.h"
#include "os/x11/key_codes.h"
#include "os/x11/pulse_audio.h"
#include "os/x11/pulse_player.h"
#include "os/x11/pulse_recorder.h"
#include "os/x11/x11.h"

namespace tarnix::os::x11 {
namespace {

class X11Desktop final : public Os {
 public:
  // Members start in declaration order, not list order: chords_ after the input_ and focus_ it
  // refers to, and pulse_ last. owner_ may be null, which every clipboard method checks.
  explicit X11Desktop(const Options& options)
      : options_(options),
        input_(options.display),
        focus_(options.display),
        owner_(ClipboardOwner::start(options.display, options.patience)),
        pulse_(options.pulse_server, options.patience) {}
  // The program is ending: after a restore the clipboard holds the user's own text, which X
  // would drop together with us.
  ~X11Desktop() override { keep_pasteboard_after_exit(); }
  // A pending clear is committed first, so the hand-over carries the cleared clipboard rather than
  // the text the clear replaced.
  void keep_pasteboard_after_exit() override {
    if (!owner_) return;
    commit_clear();
    owner_->hand_over();
  }

  bool accessibility_trusted() override { return input_.ready(); }

  // A clear takes effect together with the write that follows it, or before anything of ours
  // that could tell (a read, a keystroke, the exit): applications polling the clipboard would
  // otherwise find it empty between the two.
  bool pasteboard_clear() override {
    if (!owner_) return false;
    // Success is reported before anything is cleared. commit_clear applies the clear later, or the
    // next write or restore cancels it.
    clear_pending_ = true;
    return true;
  }
  bool pasteboard_write(const std::string& text) override {
    // A write replaces a pending clear, so an empty clipboard is never published between the two.
    clear_pending_ = false;
    return owner_ && owner_->own(text);
  }
  bool pasteboard_write_for_paste(const std::string& text) override {
    clear_pending_ = false;
    return owner_ && owner_->own_for_paste(text);
  }
  std::optional<std::string> pasteboard_read() override {
    // Committed first so a read after our own clear does not return the text the clear replaced.
    commit_clear();
    return read_selection(options_.display, Selection::Clipboard, options_.patience);
  }
  std::optional<PasteboardContents> pasteboard_save() override {
    commit_clear();
    auto contents =
        read_clipboard_contents(options_.display, options_.patience, kMaxSavedPasteboardBytes);
    // Partial contents are still returned. The byte cap is shown in MiB by shifting it 20 bits
    // right.
    if (contents && contents->truncated) {
      std::fprintf(stderr,
                   "tarnix: the clipboard was kept only in part (%zu forms): the rest passed "
                   "%zu MiB or its owner stopped answering\n",
                   contents->forms.size(), kMaxSavedPasteboardBytes >> 20);
    }
    return contents;
  }
  bool pasteboard_restore(const PasteboardContents& contents) override {
    clear_pending_ = false;
    return owner_ && owner_->own(contents);
  }

  std::optional<EventSource> create_event_source(SourceState state) override {
    // Without input there is no event source, so nothing can be posted.
    if (!input_.ready()) return std::nullopt;
    return EventSource{state};
  }
  std::optional<KeyEvent> create_keyboard_event(const EventSource*, KeyCode key,
                                                bool down) override {
    // Keys with no X key code are refused here and again in post_event.
    if (!x_key_code(key)) return std::nullopt;
    return KeyEvent{key, down, 0};
  }
  void set_event_flags(KeyEvent& event, EventFlags flags) override { event.flags = flags; }
  void post_event(EventTap, const KeyEvent& event) override {
    auto key = x_key_code(event.key_code);
    if (!key) return;
    commit_clear();
    // The callback tells the clipboard owner to expect a fetch, which paste_taken later waits for;
    // chords_ decides when to call it.
    chords_.post(event, *key, [this] {
      if (owner_) owner_->expect_fetch();
    });
  }
  EventFlags event_source_flags_state(SourceState) override { return input_.held_flags(); }
  bool keys_held() override { return input_.keys_held(); }
  bool paste_taken() override { return owner_ && owner_->wait_for_fetch(); }

  bool front_window_takes_copy_chord() override {
    // An unknown window falls back to the application chord, so it counts as taking one.
    return clipboard_chord_flags(focus_.window_class()).has_value();
  }
  // Only the front window's own: PRIMARY stays with whichever application selected last.
  std::optional<std::string> selection_read() override {
    auto front = focus_.window();
    if (!front) return std::nullopt;
    return read_selection_of_client(options_.display, Selection::Primary, *front,
                                    options_.patience);
  }
  bool selection_write(const std::string& text) override {
    ClipboardOwner* primary = nullptr;
    {
      std::lock_guard lock(primary_mutex_);
      // A failed start leaves the pointer null, and the next write tries again. The lock covers
      // only the start and the pointer read; own runs after it is released.
      if (!primary_owner_) {
        primary_owner_ =
            ClipboardOwner::start(options_.display, options_.patience, Selection::Primary);
      }
      primary = primary_owner_.get();
    }
    return primary && primary->own(text);
  }

  std::optional<DeviceId> default_output_device() override { return pulse_.default_sink(); }
  std::optional<float> output_volume(DeviceId device) override {
    return pulse_.sink_volume(device);
  }
  bool set_output_volume(DeviceId device, float volume) override {
    return pulse_.set_sink_volume(device, volume);
  }

  std::int64_t main_display_height() override { return input_.main_display_height(); }

  CaptureAuthorization capture_authorization_status() override {
    // Capture counts as authorized exactly when PulseAudio reports a capture source.
    return pulse_.has_capture_source() ? CaptureAuthorization::Authorized
                                       : CaptureAuthorization::Denied;
  }

 private:
  void commit_clear() {
    // exchange reads and clears the flag in one step, so a clear is applied at most once. owner_
    // is non-null whenever the flag is set, because pasteboard_clear sets it only with an owner.
    if (clear_pending_.exchange(false)) owner_->own(std::nullopt);
  }

  const Options options_;
  Input input_;
  FocusedWindow focus_;
  ClipboardChords chords_{input_, focus_};
  std::unique_ptr<ClipboardOwner> owner_;
  // Set only by pasteboard_clear, reset by writes and restores, and consumed by commit_clear.
  std::atomic<bool> clear_pending_ = false;
  std::mutex primary_mutex_;
  std::unique_ptr<ClipboardOwner> primary_owner_;  // started on the first selection_write
  PulseAudio pulse_;
};

}  // namespace

std::unique_ptr<Os> create(const Options& options) { return std::make_unique<X11Desktop>(options); }

SoundDevices open_sound_devices(const Options& options) {
  // The recorder and the player share ownership of one link, which lasts until both are destroyed.
  auto link = std::make_shared<PulseLink>(options.pulse_server, options.patience);
  return {std::make_unique<PulseRecorder>(link), std::make_unique<PulsePlayer>(link)};
}

}  // namespace tarnix::os::x11
