#pragma once

// Fake ports that write every call, with its arguments, into one shared log, so a test can
// assert the exact sequence in which the engine reached the world.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "workflow/ports.h"

namespace tarnix::workflow::fakes {

// Safe to write from several threads.
class CallLog {
 public:
  void add(std::string call);
  std::vector<std::string> calls() const;
  void clear();
  // How often `call` was logged.
  int count(const std::string& call) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

std::string status_call(StatusKind kind, const std::string& message);

class FakeAi : public AiBackend {
 public:
  FakeAi(CallLog& log, runtime::Runtime& runtime) : log_(log), runtime_(runtime) {}

  ai::AiResult completion = std::string("the reply");
  ai::AiResult transcript = std::string("the transcript");
  ai::AiResult dictation = std::string("the dictation");
  runtime::Duration delay{};  // how long each request takes

  Task<ai::AiResult> complete(std::string system_prompt, std::string text, state::Provider provider,
                              std::string model) override;
  Task<ai::AiResult> transcribe(Audio audio, std::string mime_type) override;
  Task<ai::AiResult> transcribe_and_complete(Audio audio, std::string mime_type,
                                             std::string system_prompt, state::Provider provider,
                                             std::string model) override;

 private:
  Task<void> take_time();

  CallLog& log_;
  runtime::Runtime& runtime_;
};

class FakePlatform : public Platform {
 public:
  FakePlatform(CallLog& log, runtime::Runtime& runtime) : log_(log), runtime_(runtime) {}

  bool trusted = true;
  SelectionCapture selection{"the selection", "Copy keystroke"};
  std::optional<std::string> readable_selection;  // what read_selected_text answers
  runtime::Duration capture_time{};
  std::function<void()> on_trust_check;  // runs inside is_accessibility_trusted
  std::function<void()> on_capture;      // runs inside capture_selection
  // What the pastes answer they left for the user; absent: they put it all in.
  std::optional<std::string> unpasted;
  // capture_selection logs "capture_selection", or "capture_selection at once".

  bool is_accessibility_trusted() override;
  Task<SelectionCapture> capture_selection(CaptureTiming timing) override;
  std::optional<std::string> read_selected_text() override;
  Task<void> save_clipboard() override;
  Task<void> restore_clipboard() override;
  Task<void> set_clipboard(std::string text) override;
  Task<PasteResult> paste_text(std::string text) override;
  Task<PasteResult> paste_line_by_line(std::string text) override;
  void duck_volume() override;
  void restore_volume() override;

 private:
  PasteResult paste_result() const;

  CallLog& log_;
  runtime::Runtime& runtime_;
};

class FakeHost : public Host {
 public:
  explicit FakeHost(CallLog& log) : log_(log) {}

  bool recorder_starts = true;

  void play_start_sound() override;
  void play_success_sound() override;
  void play_error_sound() override;
  void set_status(Status status) override;
  void show_result(std::string prompt_name, std::string text) override;
  void reset_overlay() override;
  Task<bool> start_recording() override;

 private:
  CallLog& log_;
};

// The history sink: logs "history" and keeps the entries.
class FakeHistory {
 public:
  explicit FakeHistory(CallLog& log) : log_(log) {}

  HistorySink sink();
  std::vector<state::HistoryEntry> entries() const;

 private:
  CallLog& log_;
  mutable std::mutex mutex_;
  std::vector<state::HistoryEntry> entries_;
};

}  // namespace tarnix::workflow::fakes
