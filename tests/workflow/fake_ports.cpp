/*
 * Implements the fake ports for workflow engine tests. Each fake method appends a text form of its
 * call and arguments to the shared CallLog, then answers with whatever value the test set on the
 * fake's public fields. FakeAi and FakePlatform can sleep on the runtime to stand for slow
 * requests or captures, so on the virtual clock that time counts as elapsed. FakeHistory's sink
 * logs "history" and keeps the entries under its own mutex.
 */
#include "fake_ports.h"

#include <algorithm>
#include <utility>

namespace tarnix::workflow::fakes {
namespace {

// Parts are separated by " | ", so {"a", "b"} gives "a | b". A separator is added only once joined
// is non-empty, so {"", "b"} gives just "b".
std::string join(std::initializer_list<std::string> parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined += " | ";
    joined += part;
  }
  return joined;
}

// Only the byte count is logged, so the three-byte kAudio appears as "3 bytes" and expectations
// never depend on the audio's content.
std::string audio_arg(const Audio& audio) { return std::to_string(audio.size()) + " bytes"; }

}  // namespace

// The lock lets fakes called from runtime threads write while a test reads.
void CallLog::add(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> CallLog::calls() const {
  std::lock_guard lock(mutex_);
  // Returns a copy so the caller can use it without holding the lock.
  return calls_;
}

void CallLog::clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

int CallLog::count(const std::string& call) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
}

std::string status_call(StatusKind kind, const std::string& message) {
  // The array is indexed by the enumerator's integer value, so its order must follow StatusKind's.
  // A kind with the message "Fix" yields "set_status(<name>: Fix)".
  constexpr const char* kNames[] = {"recording", "textCaptured", "processing", "done", "error"};
  return "set_status(" + std::string(kNames[static_cast<int>(kind)]) + ": " + message + ")";
}

Task<void> FakeAi::take_time() {
  // A zero delay skips the sleep, so the request finishes without waiting on the clock.
  if (delay != runtime::Duration{}) co_await runtime_.sleep(delay);
}

Task<ai::AiResult> FakeAi::complete(std::string system_prompt, std::string text,
                                    state::Provider provider, std::string model) {
  // The call is logged before any delay, so the log shows when a request began even while it is
  // still waiting.
  log_.add("complete(" + join({system_prompt, text, std::string(state::name_of(provider)), model}) +
           ")");
  co_await take_time();
  co_return completion;
}

Task<ai::AiResult> FakeAi::transcribe(Audio audio, std::string mime_type) {
  log_.add("transcribe(" + join({audio_arg(audio), mime_type}) + ")");
  co_await take_time();
  co_return transcript;
}

Task<ai::AiResult> FakeAi::transcribe_and_complete(Audio audio, std::string mime_type,
                                                   std::string system_prompt,
                                                   state::Provider provider, std::string model) {
  log_.add("transcribe_and_complete(" +
           join({audio_arg(audio), mime_type, system_prompt, std::string(state::name_of(provider)),
                 model}) +
           ")");
  co_await take_time();
  co_return dictation;
}

bool FakePlatform::is_accessibility_trusted() {
  log_.add("is_accessibility_trusted");
  // The hook runs after the log entry and before the answer. This lets a test change fields such
  // as trusted in the middle of the call.
  if (on_trust_check) on_trust_check();
  return trusted;
}

Task<SelectionCapture> FakePlatform::capture_selection(CaptureTiming timing) {
  log_.add(timing == CaptureTiming::AtOnce ? "capture_selection at once" : "capture_selection");
  if (on_capture) on_capture();
  // The sleep comes after the log and hook, so on the virtual clock the capture's time falls
  // inside whatever span the engine is timing.
  if (capture_time != runtime::Duration{}) co_await runtime_.sleep(capture_time);
  co_return selection;
}

std::optional<std::string> FakePlatform::read_selected_text() {
  log_.add("read_selected_text");
  return readable_selection;
}

Task<void> FakePlatform::save_clipboard() {
  log_.add("save_clipboard");
  co_return;
}

Task<void> FakePlatform::restore_clipboard() {
  log_.add("restore_clipboard");
  co_return;
}

Task<void> FakePlatform::set_clipboard(std::string text) {
  log_.add("set_clipboard(" + text + ")");
  co_return;
}

PasteResult FakePlatform::paste_result() const {
  // When unpasted is set, both paste methods return an Unpasted error carrying it; otherwise they
  // report Pasted.
  if (unpasted) return unexpected(Unpasted{*unpasted});
  return Pasted{};
}

Task<PasteResult> FakePlatform::paste_text(std::string text) {
  log_.add("paste_text(" + text + ")");
  co_return paste_result();
}

Task<PasteResult> FakePlatform::paste_line_by_line(std::string text) {
  log_.add("paste_line_by_line(" + text + ")");
  co_return paste_result();
}

void FakePlatform::duck_volume() { log_.add("duck_volume"); }
void FakePlatform::restore_volume() { log_.add("restore_volume"); }

void FakeHost::play_start_sound() { log_.add("play_start_sound"); }
void FakeHost::play_success_sound() { log_.add("play_success_sound"); }
void FakeHost::play_error_sound() { log_.add("play_error_sound"); }
void FakeHost::set_status(Status status) { log_.add(status_call(status.kind, status.message)); }

void FakeHost::show_result(std::string prompt_name, std::string text) {
  log_.add("show_result(" + join({prompt_name, text}) + ")");
}

void FakeHost::reset_overlay() { log_.add("reset_overlay"); }

Task<bool> FakeHost::start_recording() {
  log_.add("start_recording");
  co_return recorder_starts;
}

HistorySink FakeHistory::sink() {
  // The lambda captures this, so the sink must not be called after the FakeHistory is gone. The
  // call is logged before the entry is stored.
  return [this](state::HistoryEntry entry) {
    log_.add("history");
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  };
}

std::vector<state::HistoryEntry> FakeHistory::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace tarnix::workflow::fakes
