#pragma once

// The workflow engine: runs one text or voice prompt at a time, reaching the world only
// through its four ports. Its one piece of mutable state is EngineState, behind one lock
// that is never held across a port call or a wait.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ai/ai_error.h"
#include "runtime/gate.h"
#include "runtime/runtime.h"
#include "state/records.h"
#include "workflow/ports.h"

namespace tarnix::workflow {

struct EngineState {
  std::optional<std::string> pending_text;  // the selection a voice prompt works on
  std::optional<runtime::Clock::time_point> recording_started;
  bool busy = false;
  // The running voice workflow saved the user's clipboard and has not put it back yet.
  bool clipboard_saved = false;
  // Opens when the last voice start has done all it does, the selection capture included.
  std::shared_ptr<runtime::Gate> voice_start_done;
};

class WorkflowEngine {
 public:
  // `runtime` gives the monotonic clock of the recording length; it must outlive the engine.
  WorkflowEngine(std::shared_ptr<AiBackend> ai, std::shared_ptr<Platform> platform,
                 std::shared_ptr<Host> host, HistorySink history_sink, runtime::Runtime& runtime);

  bool is_busy() const;
  void set_busy(bool busy);
  void set_pending_text(std::optional<std::string> text);
  std::optional<std::string> pending_text() const;
  // Seconds since the last voice start; 0.0 before the first.
  double recording_seconds() const;

  // Shows the loss of trust with the error sound when the platform may not post key events.
  bool check_accessibility();

  // The workflows; each is meant to be spawned on the runtime and keeps `this` until it ends.
  Task<void> run_text_prompt(state::Prompt prompt);
  Task<void> start_voice(state::Prompt prompt);
  // The finish and the cancel first wait for the voice start to end, so that they see its
  // selection and its clipboard save.
  Task<void> finish_voice(state::Prompt prompt, Audio audio, std::string mime_type, double seconds);
  // Ends a recording without a request: volume, overlay, the saved clipboard and the state.
  Task<void> cancel_voice();
  // Ends a recording that broke off by itself (the microphone went away): like a cancel,
  // but the user is told why.
  Task<void> fail_voice(std::string why);

  // Stages shared by the workflows.
  Task<void> deliver_output(state::Prompt prompt, std::string output, std::string input_text,
                            std::optional<std::string> voice_instruction,
                            std::optional<std::string> system_override);
  void report_error(const ai::AiError& error, const state::Prompt& prompt);
  // Asks the host to record; false when it refuses, with the failure shown, the clipboard
  // put back and the voice workflow ended.
  Task<bool> begin_recording(const state::Prompt& prompt);

 private:
  // The test-and-set of a start: false when another start already holds busy.
  bool try_set_busy();
  // A voice start's claim: busy, no pending text, the recording clock started and a new gate
  // that the start opens when it is done; null when another start holds busy.
  std::shared_ptr<runtime::Gate> try_begin_voice();
  Task<void> wait_for_voice_start();
  // Clears busy and the pending text in one hold.
  void end_voice();
  // Every save of the user's clipboard by a voice workflow is matched by one restore, and no
  // restore writes back a text that this workflow did not save.
  Task<void> save_clipboard_for_voice();
  bool take_clipboard_save();
  Task<void> put_back_clipboard();
  Task<void> prepare_recording(const state::Prompt& prompt);
  // The two voice starts that need the selection: textVoice before recording, smartVoice after.
  Task<void> capture_then_record(const state::Prompt& prompt, bool restore);
  Task<void> record_then_capture(const state::Prompt& prompt, bool restore);
  void refuse_busy_start();
  void show(StatusKind kind, std::string message);

  std::shared_ptr<AiBackend> ai_;
  std::shared_ptr<Platform> platform_;
  std::shared_ptr<Host> host_;
  HistorySink history_sink_;
  mutable std::mutex state_mutex_;
  EngineState state_;
  runtime::Runtime& runtime_;
};

}  // namespace tarnix::workflow
