// The text workflow and the two closing stages it shares with the voice finish.

#include <chrono>
#include <utility>

#include "workflow/engine.h"

namespace tarnix::workflow {
namespace {

using state::OutputMode;

// The members every history entry of a prompt's run shares.
state::HistoryEntry entry_for(const state::Prompt& prompt) {
  state::HistoryEntry entry;
  // A fresh random id per entry keeps each run's record distinct even when the same prompt runs
  // twice.
  entry.id = state::Uuid::random_v4();
  entry.timestamp =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  entry.prompt_id = prompt.id;
  entry.provider = prompt.provider;
  entry.model = prompt.model;
  entry.input_mode = prompt.input_mode;
  entry.output_mode = prompt.output_mode;
  return entry;
}

}  // namespace

// Busy is checked before the accessibility check, then taken with try_set_busy, which refuses
// again if another start took busy in between.
Task<void> WorkflowEngine::run_text_prompt(state::Prompt prompt) {
  if (is_busy()) {
    refuse_busy_start();
    co_return;
  }
  if (!check_accessibility()) co_return;
  if (!try_set_busy()) {
    refuse_busy_start();
    co_return;
  }

  // A Clipboard output is meant to stay on the clipboard, so the user's clipboard is saved and
  // restored only for the other modes.
  const bool restore = prompt.output_mode != OutputMode::Clipboard;
  if (restore) co_await platform_->save_clipboard();
  SelectionCapture capture =
      co_await platform_->capture_selection(CaptureTiming::AfterKeysReleased);

  // An empty or missing capture ends with an error status and sound but no history entry.
  if (!capture.text || capture.text->empty()) {
    show(StatusKind::Error, "No text selected (" + capture.method + ")");
    host_->play_error_sound();
  } else {
    show(StatusKind::Processing, prompt.name);
    host_->play_start_sound();
    ai::AiResult reply =
        co_await ai_->complete(prompt.system_prompt, *capture.text, prompt.provider, prompt.model);
    if (reply) {
      co_await deliver_output(prompt, std::move(*reply), std::move(*capture.text), std::nullopt,
                              std::nullopt);
    } else {
      report_error(reply.error(), prompt);
    }
  }

  // Both the error and the delivery paths reach here, so the clipboard comes back and busy is
  // released whatever happened.
  if (restore) co_await platform_->restore_clipboard();
  set_busy(false);
}

Task<void> WorkflowEngine::deliver_output(state::Prompt prompt, std::string output,
                                          std::string input_text,
                                          std::optional<std::string> voice_instruction,
                                          std::optional<std::string> system_override) {
  switch (prompt.output_mode) {
    case OutputMode::Overlay:
      host_->show_result(prompt.name, output);
      break;
    case OutputMode::Clipboard:
      co_await platform_->set_clipboard(output);
      show(StatusKind::Done, prompt.name);
      break;
    case OutputMode::Paste: {
      std::optional<PasteResult> pasted;
      if (prompt.paste_line_by_line.value_or(false)) {
        pasted = co_await platform_->paste_line_by_line(output);
      } else {
        pasted = co_await platform_->paste_text(output);
      }
      // What the window did not take waits on the clipboard, and shows.
      if (*pasted) {
        show(StatusKind::Done, prompt.name);
      } else {
        // A failed paste shows the text carried by its error in the overlay instead of the Done
        // status.
        host_->show_result(prompt.name, std::move(*pasted).error().text);
      }
      break;
    }
  }
  // The success sound and the history entry follow all three modes, a failed paste included.
  host_->play_success_sound();

  state::HistoryEntry entry = entry_for(prompt);
  entry.input_text = std::move(input_text);
  entry.output_text = std::move(output);
  entry.is_error = false;
  // The voice finish passes the system prompt it actually sent; the text workflow passes nullopt,
  // so the prompt's own is recorded.
  entry.system_prompt = system_override ? std::move(*system_override) : prompt.system_prompt;
  entry.voice_instruction = std::move(voice_instruction);
  history_sink_(std::move(entry));
}

// Formats the AI error once and uses that text for the status and the history entry's error
// message.
void WorkflowEngine::report_error(const ai::AiError& error, const state::Prompt& prompt) {
  std::string text = error.fmt();
  show(StatusKind::Error, text);
  host_->play_error_sound();

  state::HistoryEntry entry = entry_for(prompt);
  entry.is_error = true;
  entry.error_message = std::move(text);
  entry.system_prompt = prompt.system_prompt;
  history_sink_(std::move(entry));
}

}  // namespace tarnix::workflow
