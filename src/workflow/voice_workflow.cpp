// The voice workflow: the start prepares and asks the host to record, the finish transcribes,
// completes and delivers.

#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "workflow/engine.h"

namespace tarnix::workflow {
namespace {

using state::InputMode;
using state::OutputMode;

// Recordings shorter than this are taken as an accidental press.
constexpr double kShortestRecordingSeconds = 0.5;

// What the AI made of a recording, and how it was asked.
struct VoiceOutcome {
  std::string reply;
  std::optional<std::string> voice_instruction;
  std::string system_prompt;
};
using VoiceResult = Result<VoiceOutcome, ai::AiError>;

bool has_text(const std::optional<std::string>& text) { return text && !text->empty(); }

// The prompt's system prompt with the spoken instruction put in: at every "{instruction}"
// when it has one, else on a line of its own at the end.
std::string instruction_system_prompt(const std::string& system_prompt,
                                      const std::string& transcript) {
  constexpr std::string_view kPlaceholder = "{instruction}";
  if (system_prompt.find(kPlaceholder) == std::string::npos) {
    return system_prompt + "\n\nUser instruction: " + transcript;
  }
  std::string built;
  std::size_t from = 0;
  for (std::size_t at; (at = system_prompt.find(kPlaceholder, from)) != std::string::npos;
       from = at + kPlaceholder.size()) {
    built.append(system_prompt, from, at - from);
    built += transcript;
  }
  built.append(system_prompt, from);
  return built;
}

// The spoken words applied as an instruction to the selection.
Task<VoiceResult> apply_instruction(AiBackend& ai, const state::Prompt& prompt, Audio audio,
                                    std::string mime_type, const std::string& selection) {
  ai::AiResult transcript = co_await ai.transcribe(std::move(audio), std::move(mime_type));
  if (!transcript) co_return unexpected(std::move(transcript).error());
  if (transcript->empty()) co_return unexpected(ai::AiError::no_speech());
  std::string system_prompt = instruction_system_prompt(prompt.system_prompt, *transcript);
  ai::AiResult reply =
      co_await ai.complete(system_prompt, selection, prompt.provider, prompt.model);
  if (!reply) co_return unexpected(std::move(reply).error());
  co_return VoiceOutcome{std::move(*reply), std::move(*transcript), std::move(system_prompt)};
}

// The spoken words rewritten by the prompt.
Task<VoiceResult> dictate(AiBackend& ai, const state::Prompt& prompt, Audio audio,
                          std::string mime_type) {
  std::string system_prompt =
      prompt.input_mode == InputMode::SmartVoice && prompt.voice_system_prompt
          ? *prompt.voice_system_prompt
          : prompt.system_prompt;
  ai::AiResult reply = co_await ai.transcribe_and_complete(
      std::move(audio), std::move(mime_type), system_prompt, prompt.provider, prompt.model);
  if (!reply) co_return unexpected(std::move(reply).error());
  co_return VoiceOutcome{std::move(*reply), std::nullopt, std::move(system_prompt)};
}

// The instruction form when a textVoice or smartVoice prompt has a selection, else dictation.
Task<VoiceResult> ask_ai(AiBackend& ai, const state::Prompt& prompt, Audio audio,
                         std::string mime_type, const std::optional<std::string>& selection) {
  if (has_text(selection) &&
      (prompt.input_mode == InputMode::TextVoice || prompt.input_mode == InputMode::SmartVoice)) {
    co_return co_await apply_instruction(ai, prompt, std::move(audio), std::move(mime_type),
                                         *selection);
  }
  co_return co_await dictate(ai, prompt, std::move(audio), std::move(mime_type));
}

}  // namespace

// A refused start says so, as a text start does: the user would speak into nothing.
Task<void> WorkflowEngine::start_voice(state::Prompt prompt) {
  if (is_busy()) {
    refuse_busy_start();
    co_return;
  }
  if (!check_accessibility()) co_return;
  const std::shared_ptr<runtime::Gate> done = try_begin_voice();
  if (!done) {
    refuse_busy_start();
    co_return;
  }
  co_await prepare_recording(prompt);
  done->open();
}

Task<void> WorkflowEngine::prepare_recording(const state::Prompt& prompt) {
  const bool restore = prompt.output_mode != OutputMode::Clipboard;
  switch (prompt.input_mode) {
    case InputMode::Text:
    case InputMode::Voice:
      show(StatusKind::Recording, prompt.name);
      co_await begin_recording(prompt);
      break;
    case InputMode::TextVoice:
      co_await capture_then_record(prompt, restore);
      break;
    case InputMode::SmartVoice:
      co_await record_then_capture(prompt, restore);
      break;
  }
}

Task<void> WorkflowEngine::capture_then_record(const state::Prompt& prompt, bool restore) {
  if (restore) co_await save_clipboard_for_voice();
  SelectionCapture capture = co_await platform_->capture_selection(CaptureTiming::AtOnce);
  if (!capture.text || capture.text->empty()) {
    co_await put_back_clipboard();
    show(StatusKind::Error, "No text selected (" + capture.method + ")");
    host_->play_error_sound();
    set_busy(false);
    co_return;
  }
  set_pending_text(std::move(capture.text));
  show(StatusKind::TextCaptured, prompt.name);
  co_await begin_recording(prompt);
}

Task<void> WorkflowEngine::record_then_capture(const state::Prompt& prompt, bool restore) {
  show(StatusKind::Recording, prompt.name);
  if (!co_await begin_recording(prompt)) co_return;

  if (std::optional<std::string> read = platform_->read_selected_text()) {
    std::string_view selection = trim_unicode_whitespace(*read);
    if (!selection.empty()) {
      set_pending_text(std::string(selection));
      if (restore) co_await save_clipboard_for_voice();
      co_return;
    }
  }
  if (restore) co_await save_clipboard_for_voice();
  SelectionCapture capture = co_await platform_->capture_selection(CaptureTiming::AtOnce);
  if (capture.text) {
    std::string_view selection = trim_unicode_whitespace(*capture.text);
    if (!selection.empty()) {
      // The clipboard stays saved until the finish or a cancel puts it back.
      set_pending_text(std::string(selection));
      co_return;
    }
  }
  co_await put_back_clipboard();
}

// The output is lowered once the start sound has been heard at its own level; the recording
// does not wait for it. The finish, a cancel and a fault wait for the start, so the volume is
// always lowered before it is put back.
Task<bool> WorkflowEngine::begin_recording(const state::Prompt& prompt) {
  host_->play_start_sound();
  Task<bool> start = host_->start_recording();
  const bool started = co_await std::move(start);
  if (!started) {
    platform_->restore_volume();
    show(StatusKind::Error, "Failed to start recording");
    host_->play_error_sound();
    co_await put_back_clipboard();
    end_voice();
    co_return false;
  }
  if (prompt.input_mode == InputMode::TextVoice || prompt.input_mode == InputMode::SmartVoice) {
    show(StatusKind::Recording, prompt.name);
  }
  co_await host_->start_sound_played();
  platform_->duck_volume();
  co_return true;
}

Task<void> WorkflowEngine::finish_voice(state::Prompt prompt, Audio audio, std::string mime_type,
                                        double seconds) {
  co_await wait_for_voice_start();
  // The finish owns the start's save from here on, so a cancel meanwhile leaves it alone.
  bool saved = take_clipboard_save();
  platform_->restore_volume();
  if (audio.empty()) {
    show(StatusKind::Error, "No audio recorded");
    host_->play_error_sound();
    if (saved) co_await platform_->restore_clipboard();
    set_busy(false);
    co_return;
  }
  if (seconds < kShortestRecordingSeconds) {
    host_->reset_overlay();
    if (saved) co_await platform_->restore_clipboard();
    end_voice();
    co_return;
  }
  show(StatusKind::Processing, prompt.name);

  const bool restore = prompt.output_mode != OutputMode::Clipboard;
  const std::optional<std::string> selection = pending_text();
  // A start that captured the selection saved the clipboard before copying; a later save
  // would keep the copy instead of the user's text.
  if (restore && !saved) {
    co_await platform_->save_clipboard();
    saved = true;
  }

  VoiceResult outcome =
      co_await ask_ai(*ai_, prompt, std::move(audio), std::move(mime_type), selection);
  if (outcome) {
    co_await deliver_output(prompt, std::move(outcome->reply), selection.value_or(""),
                            std::move(outcome->voice_instruction),
                            std::move(outcome->system_prompt));
  } else {
    report_error(outcome.error(), prompt);
  }

  if (restore && saved) co_await platform_->restore_clipboard();
  end_voice();
}

Task<void> WorkflowEngine::cancel_voice() {
  co_await wait_for_voice_start();
  platform_->restore_volume();
  host_->reset_overlay();
  co_await put_back_clipboard();
  end_voice();
}

Task<void> WorkflowEngine::fail_voice(std::string why) {
  co_await wait_for_voice_start();
  platform_->restore_volume();
  show(StatusKind::Error, std::move(why));
  host_->play_error_sound();
  co_await put_back_clipboard();
  end_voice();
}

Task<void> WorkflowEngine::wait_for_voice_start() {
  std::shared_ptr<runtime::Gate> start;
  {
    std::lock_guard lock(state_mutex_);
    start = state_.voice_start_done;
  }
  if (start) co_await start->wait();
}

Task<void> WorkflowEngine::save_clipboard_for_voice() {
  co_await platform_->save_clipboard();
  std::lock_guard lock(state_mutex_);
  state_.clipboard_saved = true;
}

bool WorkflowEngine::take_clipboard_save() {
  std::lock_guard lock(state_mutex_);
  return std::exchange(state_.clipboard_saved, false);
}

Task<void> WorkflowEngine::put_back_clipboard() {
  if (take_clipboard_save()) co_await platform_->restore_clipboard();
}

void WorkflowEngine::end_voice() {
  std::lock_guard lock(state_mutex_);
  state_.busy = false;
  state_.pending_text.reset();
}

}  // namespace tarnix::workflow
