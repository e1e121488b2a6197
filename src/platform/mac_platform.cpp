#include "platform/mac_platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnix::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kCaptureMethod = "Copy keystroke";
constexpr os::EventFlags kHeldModifierMask =
    os::flag::kShift | os::flag::kControl | os::flag::kOption | os::flag::kCommand;
constexpr int kModifierChecks = 30;
constexpr auto kModifierCheckInterval = 50ms;
// A paste waits this long in all for held keys, so that a hotkey held for seconds still gets
// its reply; a key that never comes up (a stuck one) delays the paste no longer than this.
constexpr auto kLongestKeyWait = 10s;
constexpr auto kKeyHold = 20ms;
constexpr auto kCopySettle = 300ms;
constexpr auto kBeforePaste = 100ms;
constexpr auto kBeforeLinePaste = 30ms;
constexpr auto kAfterPaste = 300ms;

// Where each piece starts when the text is split at every line feed, keeping empty pieces:
// n line feeds give n + 1 pieces.
std::vector<std::size_t> piece_starts(const std::string& text) {
  std::vector<std::size_t> starts = {0};
  for (std::size_t lf; (lf = text.find('\n', starts.back())) != std::string::npos;) {
    starts.push_back(lf + 1);
  }
  return starts;
}

}  // namespace

MacPlatform::MacPlatform(runtime::Runtime& runtime, os::Os& os,
                         std::function<std::int32_t()> duck_percent,
                         std::filesystem::path data_dir)
    : runtime_(runtime),
      os_(os),
      duck_percent_(std::move(duck_percent)),
      ducker_(os, std::move(data_dir)) {}

bool MacPlatform::is_accessibility_trusted() { return os_.accessibility_trusted(); }

std::optional<std::string> MacPlatform::read_selected_text() { return std::nullopt; }

// --- Pasteboard -------------------------------------------------------------------------
// The blocking closures borrow their texts from the coroutine's frame, which outlives them.
// (GCC 12 also miscompiles a string moved into a closure built inside a co_await.)

void MacPlatform::set_clipboard_text(const std::string& text) {
  if (!os_.pasteboard_clear()) return;
  os_.pasteboard_write(text);
}

// Marked for the clipboard managers: the user never copied it, and their history keeps it
// out.
void MacPlatform::set_clipboard_text_for_paste(const std::string& text) {
  if (!os_.pasteboard_clear()) return;
  os_.pasteboard_write_for_paste(text);
}

std::optional<std::string> MacPlatform::read_clipboard_text() { return os_.pasteboard_read(); }

void MacPlatform::clear_clipboard() { set_clipboard_text(""); }

// While keys are held the copy chord cannot be posted as it is: the hotkey's grab takes it
// or the held modifiers change it. The selection is then read without keys, and so it is
// where the window has no copy key.
Task<SelectionCapture> MacPlatform::capture_selection(workflow::CaptureTiming timing) {
  auto takes_chord = co_await run_blocking([this] { return os_.front_window_takes_copy_chord(); });
  if (takes_chord && !*takes_chord) co_return co_await read_selection_without_keys();
  if (timing == workflow::CaptureTiming::AfterKeysReleased) co_await wait_modifiers_released();
  auto held = co_await run_blocking([this] { return keys_held(); });
  if (held && *held) co_return co_await read_selection_without_keys();
  co_return co_await copy_selection();
}

Task<SelectionCapture> MacPlatform::read_selection_without_keys() {
  auto read = co_await run_blocking([this] { return os_.selection_read(); });
  SelectionCapture capture{std::nullopt, std::string(kCaptureMethod)};
  if (read && *read && !(*read)->empty()) capture.text = std::move(**read);
  co_return capture;
}

Task<SelectionCapture> MacPlatform::copy_selection() {
  co_await run_blocking([this] { clear_clipboard(); });
  co_await run_blocking([this] { press_cmd_c(); });
  co_await runtime_.sleep(kCopySettle);
  auto read = co_await run_blocking([this] { return read_clipboard_text(); });
  SelectionCapture capture{std::nullopt, std::string(kCaptureMethod)};
  if (read && *read && !(*read)->empty()) capture.text = std::move(**read);
  co_return capture;
}

// Every form the clipboard holds, not its text alone: an image or rich text is the user's too.
Task<void> MacPlatform::save_clipboard() {
  auto read = co_await run_blocking([this] { return os_.pasteboard_save(); });
  std::optional<os::PasteboardContents> kept;
  if (read) kept = std::move(*read);
  std::lock_guard lock(saved_clipboard_mutex_);
  saved_clipboard_ = std::move(kept);
}

Task<void> MacPlatform::restore_clipboard() {
  std::optional<os::PasteboardContents> kept;
  {
    std::lock_guard lock(saved_clipboard_mutex_);
    kept = std::exchange(saved_clipboard_, std::nullopt);
  }
  if (!kept) co_return;
  co_await run_blocking([this, &kept] { os_.pasteboard_restore(*kept); });
}

MacPlatform::~MacPlatform() {
  std::optional<os::PasteboardContents> kept;
  {
    std::lock_guard lock(saved_clipboard_mutex_);
    kept = std::exchange(saved_clipboard_, std::nullopt);
  }
  if (kept) os_.pasteboard_restore(*kept);
  restore_volume();
}

Task<void> MacPlatform::set_clipboard(std::string text) {
  co_await run_blocking([this, &text] { set_clipboard_text(text); });
}

// --- Keystrokes and paste ----------------------------------------------------------------

void MacPlatform::send_command_key(os::KeyCode key) {
  const auto source = os_.create_event_source(os::SourceState::HidSystem);
  const os::EventSource* from = source ? &*source : nullptr;
  if (auto down = os_.create_keyboard_event(from, key, true)) {
    os_.set_event_flags(*down, os::flag::kCommand);
    os_.post_event(os::EventTap::AnnotatedSession, *down);
  }
  std::this_thread::sleep_for(kKeyHold);
  if (auto up = os_.create_keyboard_event(from, key, false)) {
    os_.set_event_flags(*up, 0);
    os_.post_event(os::EventTap::AnnotatedSession, *up);
  }
}

void MacPlatform::press_cmd_c() { send_command_key(os::key::kC); }

void MacPlatform::press_cmd_v() { send_command_key(os::key::kV); }

bool MacPlatform::modifiers_down() {
  return (os_.event_source_flags_state(os::SourceState::CombinedSession) & kHeldModifierMask) != 0;
}

bool MacPlatform::keys_held() { return os_.keys_held(); }

Task<void> MacPlatform::wait_modifiers_released() {
  for (int check = 0; check < kModifierChecks; ++check) {
    auto held = co_await run_blocking([this] { return modifiers_down(); });
    if (!held || !*held) co_return;
    co_await runtime_.sleep(kModifierCheckInterval);
  }
}

Task<void> MacPlatform::wait_keys_released() {
  const auto until = runtime_.now() + kLongestKeyWait;
  co_await wait_modifiers_released();
  while (runtime_.now() < until) {
    auto held = co_await run_blocking([this] { return keys_held(); });
    if (!held || !*held) co_return;
    co_await runtime_.sleep(kModifierCheckInterval);
  }
}

Task<bool> MacPlatform::front_window_takes_paste() {
  auto takes = co_await run_blocking([this] { return os_.front_window_takes_copy_chord(); });
  co_return !takes || *takes;
}

// A text that did not go in would vanish: it stays on the clipboard and the selection,
// whichever the user pastes from, and the clipboard saved before gives way to it.
Task<PasteResult> MacPlatform::leave_for_user(std::string text) {
  co_await run_blocking([this, &text] {
    set_clipboard_text(text);
    os_.selection_write(text);
  });
  {
    std::lock_guard lock(saved_clipboard_mutex_);
    saved_clipboard_.reset();
  }
  co_return unexpected(workflow::Unpasted{std::move(text)});
}

Task<PasteResult> MacPlatform::paste_text(std::string text) {
  co_await wait_keys_released();
  if (!co_await front_window_takes_paste()) co_return co_await leave_for_user(std::move(text));
  co_await run_blocking([this, &text] { set_clipboard_text_for_paste(text); });
  co_await runtime_.sleep(kBeforePaste);
  co_await run_blocking([this] { press_cmd_v(); });
  co_await runtime_.sleep(kAfterPaste);
  co_return workflow::Pasted{};
}

// Each line goes in only once the window has taken the one before: a line it does not take
// (a hung or overloaded application, the focus gone to a window without a paste key) ends the
// paste, and the lines from there on are left for the user.
Task<PasteResult> MacPlatform::paste_line_by_line(std::string text) {
  co_await wait_keys_released();
  if (!co_await front_window_takes_paste()) co_return co_await leave_for_user(std::move(text));
  const std::vector<std::size_t> starts = piece_starts(text);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
    std::string piece = text.substr(starts[i], end - starts[i]);
    co_await run_blocking([this, &piece] { set_clipboard_text_for_paste(piece); });
    co_await runtime_.sleep(kBeforeLinePaste);
    co_await run_blocking([this] { press_cmd_v(); });
    auto taken = co_await run_blocking([this] { return os_.paste_taken(); });
    if (!taken || !*taken) {
      std::fprintf(stderr,
                   "tarnix: the window did not take line %zu of %zu of a paste; the rest is "
                   "left on the clipboard\n",
                   i + 1, starts.size());
      co_return co_await leave_for_user(text.substr(starts[i]));
    }
  }
  co_await runtime_.sleep(kAfterPaste);
  co_return workflow::Pasted{};
}

// --- Output volume -----------------------------------------------------------------------

void MacPlatform::duck_volume() {
  const std::int32_t percent = std::clamp<std::int32_t>(duck_percent_(), 0, 100);
  const float factor = static_cast<float>(percent) / 100.0f;
  if (factor != 1.0f) ducker_.duck(factor);
}

void MacPlatform::restore_volume() { ducker_.restore(); }

}  // namespace tarnix::platform
