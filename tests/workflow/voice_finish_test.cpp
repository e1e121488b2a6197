/*
 * Table-driven tests of finish_voice. Each case first runs start_voice, with the fake selection
 * set to the case's pending text so the start captures it. The log is then cleared and the finish
 * runs with the case's audio, MIME type and duration. The test compares the ordered call log, the
 * busy flag, any pending text left behind and the history entry. The expected lists show two
 * forms. The instruction form transcribes, then completes on the selection with the transcript put
 * into the system prompt. The dictation form makes one transcribe_and_complete call. Cancel,
 * breaking-off and cancel-during-finish tests check what a voice run puts back when it ends early.
 */
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_rig.h"

namespace tarnix::workflow::fakes {
namespace {

using state::InputMode;
using state::OutputMode;

// "3 bytes" matches the default Audio{1, 2, 3}, and "audio/mp4" matches the MIME type the finish
// is given.
const std::string kTranscribe = "transcribe(3 bytes | audio/mp4)";
// The prompt a system prompt with no {instruction} placeholder becomes. The default transcript
// follows after a blank line and "User instruction: ".
const std::string kAppended = "Fix the grammar.\n\nUser instruction: make it formal";

// Builds the logged completion call: system prompt, text, provider and model, separated by " | ".
std::string complete_call(const std::string& system_prompt, const std::string& text) {
  return "complete(" + system_prompt + " | " + text + " | anthropic | claude-x)";
}

// Dictation is a single call that takes the audio and the system prompt together, with no separate
// transcribe or complete call.
std::string dictate_call(const std::string& system_prompt) {
  return "transcribe_and_complete(3 bytes | audio/mp4 | " + system_prompt +
         " | anthropic | claude-x)";
}

// The instruction form on "teh text" under `system_prompt`, pasted.
std::vector<std::string> instruction_calls(const std::string& system_prompt) {
  // No save_clipboard shows here. In these cases the clipboard is saved during the start, whose
  // calls were cleared, so the finish shows only the closing restore.
  return {"restore_volume",
          kProcessing,
          kTranscribe,
          complete_call(system_prompt, "teh text"),
          "paste_text(the reply)",
          kDone,
          "play_success_sound",
          "history",
          "restore_clipboard"};
}

// The transcript defaults to the default AI transcript. The placeholder cases pass their own.
ExpectedEntry instruction_entry(const std::string& system_prompt,
                                const std::string& transcript = "make it formal") {
  return {"teh text", "the reply", std::nullopt, system_prompt, transcript};
}

// The dictation form under `system_prompt`, pasted, with the clipboard saved first.
std::vector<std::string> dictation_calls(const std::string& system_prompt) {
  // Here nothing was captured at the start, so the finish saves the clipboard itself after
  // Processing and before the request. It restores the clipboard last.
  return {"restore_volume",
          kProcessing,
          "save_clipboard",
          dictate_call(system_prompt),
          "paste_text(the dictation)",
          kDone,
          "play_success_sound",
          "history",
          "restore_clipboard"};
}

// Dictation works on no selection, so the input text is empty and no transcript is stored.
ExpectedEntry dictation_entry(const std::string& system_prompt) {
  return {"", "the dictation", std::nullopt, system_prompt, std::nullopt};
}

// Failed runs keep empty input and output texts, with the error message set. The CompletionFails
// case spells out its entry because its stored system prompt is the unfilled template.
ExpectedEntry error_entry(const std::string& text) { return {"", "", text, kSystem, std::nullopt}; }

// One finish scenario. The defaults are a Voice prompt with paste output, the default system
// prompt, three bytes of audio lasting 2 s, and successful transcript, completion and dictation
// replies.
struct FinishCase {
  std::string name;
  InputMode input = InputMode::Voice;
  OutputMode output = OutputMode::Paste;
  std::string system_prompt = kSystem;
  // The table shows this prompt used only by SmartVoice when the start captured no selection. An
  // empty string is used as given rather than falling back to the system prompt.
  std::optional<std::string> voice_system_prompt;
  std::optional<std::string> pending;  // the selection the start captures
  Audio audio{1, 2, 3};
  // The threshold is half a second and it is inclusive. 0.49 resets the overlay with no request,
  // while 0.5 is processed.
  double seconds = 2.0;
  // Each reply is either a value or an AiError. Only the calls a path makes read theirs.
  ai::AiResult transcript = std::string("make it formal");
  ai::AiResult completion = std::string("the reply");
  ai::AiResult dictation = std::string("the dictation");
  std::vector<std::string> calls;
  std::optional<ExpectedEntry> entry;
  // What pending_text() must hold after the finish. Only the no-audio case keeps the captured
  // selection.
  std::optional<std::string> pending_after;

  friend void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.name; }
};

// Designated initializers here too must follow the field order of FinishCase. For example,
// .pending comes after .voice_system_prompt and before .audio.
const FinishCase kFinishCases[] = {
    {.name = "NoAudioPutsBackTheClipboard",
     .input = InputMode::TextVoice,
     .pending = "teh text",
     .audio = {},
     .seconds = 3.0,
     .calls = {"restore_volume", status_call(StatusKind::Error, "No audio recorded"),
               "play_error_sound", "restore_clipboard"},
     .pending_after = "teh text"},
    {.name = "NoAudioWithNothingSaved",
     .audio = {},
     .calls = {"restore_volume", status_call(StatusKind::Error, "No audio recorded"),
               "play_error_sound"}},
    {.name = "ShorterThanHalfASecondResetsSilently",
     .input = InputMode::TextVoice,
     .pending = "teh text",
     .seconds = 0.49,
     .calls = {"restore_volume", "reset_overlay", "restore_clipboard"}},
    {.name = "ExactlyHalfASecondIsProcessed",
     .seconds = 0.5,
     .calls = dictation_calls(kSystem),
     .entry = dictation_entry(kSystem)},
    {.name = "VoiceIgnoresItsVoiceSystemPrompt",
     .voice_system_prompt = "Just dictate.",
     .calls = dictation_calls(kSystem),
     .entry = dictation_entry(kSystem)},
    {.name = "TextPromptSavesAndRestoresLikeVoice",
     .input = InputMode::Text,
     .calls = dictation_calls(kSystem),
     .entry = dictation_entry(kSystem)},
    {.name = "TextVoiceAppendsTheInstruction",
     .input = InputMode::TextVoice,
     .pending = "teh text",
     .calls = instruction_calls(kAppended),
     .entry = instruction_entry(kAppended)},
    {.name = "InstructionPlaceholderIsReplaced",
     .input = InputMode::TextVoice,
     .system_prompt = "Rewrite the text: {instruction}.",
     .pending = "teh text",
     .calls = instruction_calls("Rewrite the text: make it formal."),
     .entry = instruction_entry("Rewrite the text: make it formal.")},
    {.name = "InstructionPlaceholderTwice",
     .input = InputMode::TextVoice,
     .system_prompt = "{instruction}, then check: {instruction}",
     .pending = "teh text",
     .calls = instruction_calls("make it formal, then check: make it formal"),
     .entry = instruction_entry("make it formal, then check: make it formal")},
    {.name = "PlaceholderInTheTranscriptStaysAsSpoken",
     .input = InputMode::TextVoice,
     .system_prompt = "A {instruction} B",
     .pending = "teh text",
     .transcript = std::string("say {instruction}"),
     .calls = instruction_calls("A say {instruction} B"),
     .entry = instruction_entry("A say {instruction} B", "say {instruction}")},
    {.name = "TextVoiceBlankSelectionIsInstructed",
     .input = InputMode::TextVoice,
     .pending = "  ",
     .calls = {"restore_volume", kProcessing, kTranscribe, complete_call(kAppended, "  "),
               "paste_text(the reply)", kDone, "play_success_sound", "history",
               "restore_clipboard"},
     .entry = ExpectedEntry{"  ", "the reply", std::nullopt, kAppended, "make it formal"}},
    {.name = "SmartVoiceWithSelectionUsesItsSystemPrompt",
     .input = InputMode::SmartVoice,
     .voice_system_prompt = "Just dictate.",
     .pending = "teh text",
     .calls = instruction_calls(kAppended),
     .entry = instruction_entry(kAppended)},
    {.name = "SmartVoiceWithoutSelectionDictatesUnderVoiceSystemPrompt",
     .input = InputMode::SmartVoice,
     .voice_system_prompt = "Just dictate.",
     .calls = dictation_calls("Just dictate."),
     .entry = dictation_entry("Just dictate.")},
    {.name = "SmartVoiceEmptyVoiceSystemPromptIsUsed",
     .input = InputMode::SmartVoice,
     .voice_system_prompt = "",
     .calls = dictation_calls(""),
     .entry = dictation_entry("")},
    {.name = "SmartVoiceWithoutEitherDictatesUnderSystemPrompt",
     .input = InputMode::SmartVoice,
     .calls = dictation_calls(kSystem),
     .entry = dictation_entry(kSystem)},
    {.name = "TranscriptionFails",
     .input = InputMode::TextVoice,
     .pending = "teh text",
     .transcript = unexpected(ai::AiError::request("error sending request")),
     .calls = {"restore_volume", kProcessing, kTranscribe,
               status_call(StatusKind::Error, "error sending request"), "play_error_sound",
               "history", "restore_clipboard"},
     .entry = error_entry("error sending request")},
    {.name = "AnInstructionWithNoWordsCompletesAndPastesNothing",
     .input = InputMode::TextVoice,
     .pending = "teh text",
     .transcript = std::string(""),
     .calls = {"restore_volume", kProcessing, kTranscribe,
               status_call(StatusKind::Error, "No speech detected"), "play_error_sound",
               "history", "restore_clipboard"},
     .entry = error_entry("No speech detected")},
    {.name = "CompletionFailsAfterTheTranscript",
     .input = InputMode::SmartVoice,
     .system_prompt = "Do {instruction}",
     .pending = "teh text",
     .completion = unexpected(ai::AiError::api("Anthropic 529: overloaded")),
     .calls = {"restore_volume", kProcessing, kTranscribe,
               complete_call("Do make it formal", "teh text"),
               status_call(StatusKind::Error, "Anthropic 529: overloaded"), "play_error_sound",
               "history", "restore_clipboard"},
     .entry = ExpectedEntry{"", "", "Anthropic 529: overloaded", "Do {instruction}", std::nullopt}},
    {.name = "DictationFails",
     .dictation = unexpected(ai::AiError::api("Whisper 400: bad audio")),
     .calls = {"restore_volume", kProcessing, "save_clipboard", dictate_call(kSystem),
               status_call(StatusKind::Error, "Whisper 400: bad audio"), "play_error_sound",
               "history", "restore_clipboard"},
     .entry = error_entry("Whisper 400: bad audio")},
    {.name = "ClipboardOutputNeverSavesOrRestores",
     .output = OutputMode::Clipboard,
     .calls = {"restore_volume", kProcessing, dictate_call(kSystem), "set_clipboard(the dictation)",
               kDone, "play_success_sound", "history"},
     .entry = dictation_entry(kSystem)},
    {.name = "OverlayOutputShowsTheResult",
     .input = InputMode::TextVoice,
     .output = OutputMode::Overlay,
     .pending = "teh text",
     .calls = {"restore_volume", kProcessing, kTranscribe, complete_call(kAppended, "teh text"),
               "show_result(Fix | the reply)", "play_success_sound", "history",
               "restore_clipboard"},
     .entry = instruction_entry(kAppended)},
};

// EngineTest provides the rig, engine, run helper and runtime_. The parameter is a table row.
class VoiceFinish : public EngineTest, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(VoiceFinish, CallsThePortsInOrderAndRecordsTheRun) {
  const FinishCase& c = GetParam();
  state::Prompt prompt = make_prompt(c.input, c.output);
  // Both prompts are set on the copy, so the history check compares against the prompt actually
  // run.
  prompt.system_prompt = c.system_prompt;
  prompt.voice_system_prompt = c.voice_system_prompt;
  rig.ai->transcript = c.transcript;
  rig.ai->completion = c.completion;
  rig.ai->dictation = c.dictation;
  // The capture method name is fixed here, because no finish path reports it. A nullopt pending
  // makes the start capture nothing.
  rig.platform->selection = {c.pending, "Copy keystroke"};
  run(engine.start_voice(prompt));
  // Confirms the start captured exactly the case's selection. Any later difference in
  // pending_text() then comes from the finish.
  ASSERT_EQ(engine.pending_text(), c.pending);
  // Cleared so the expected lists hold only the finish's calls, each beginning with
  // restore_volume.
  rig.log.clear();

  // The MIME type must stay "audio/mp4" for kTranscribe and dictate_call to match.
  run(engine.finish_voice(prompt, c.audio, "audio/mp4", c.seconds));

  EXPECT_EQ(rig.log.calls(), c.calls);
  EXPECT_FALSE(engine.is_busy());
  // Every finish path here clears the captured selection except the one that keeps it for a later
  // try.
  EXPECT_EQ(engine.pending_text(), c.pending_after);
  auto entries = rig.history.entries();
  ASSERT_EQ(entries.size(), c.entry ? 1u : 0u);
  if (c.entry) expect_entry(entries[0], prompt, *c.entry);
}

INSTANTIATE_TEST_SUITE_P(Paths, VoiceFinish, ::testing::ValuesIn(kFinishCases),
                         case_name<FinishCase>);

// A cancel ends the recording without a request, sound or status, and puts back the clipboard
// when the start saved it.
struct CancelCase {
  // Used only as the printed parameter name.
  std::string name;
  InputMode input;
  OutputMode output = OutputMode::Paste;
  // The full ordered log after the start. restore_clipboard appears only where the start saved the
  // clipboard.
  std::vector<std::string> calls;

  friend void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }
};

// Each cancel case starts a run, clears the log and cancels. No request, history entry or pending
// text may remain.
class VoiceCancel : public EngineTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(VoiceCancel, EndsTheRecordingAndPutsBackWhatTheStartSaved) {
  const CancelCase& c = GetParam();
  run(engine.start_voice(make_prompt(c.input, c.output)));
  rig.log.clear();

  run(engine.cancel_voice());

  EXPECT_EQ(rig.log.calls(), c.calls);
  EXPECT_FALSE(engine.is_busy());
  EXPECT_EQ(engine.pending_text(), std::nullopt);
  EXPECT_TRUE(rig.history.entries().empty());
}

// SmartVoice with Overlay output still restores the clipboard, so that start saved it. TextVoice
// with Clipboard output saved nothing.
INSTANTIATE_TEST_SUITE_P(
    Paths, VoiceCancel,
    ::testing::Values(CancelCase{"TextVoice",
                                 InputMode::TextVoice,
                                 OutputMode::Paste,
                                 {"restore_volume", "reset_overlay", "restore_clipboard"}},
                      CancelCase{"SmartVoiceWithSelection",
                                 InputMode::SmartVoice,
                                 OutputMode::Overlay,
                                 {"restore_volume", "reset_overlay", "restore_clipboard"}},
                      CancelCase{"VoiceSavedNothing",
                                 InputMode::Voice,
                                 OutputMode::Paste,
                                 {"restore_volume", "reset_overlay"}},
                      CancelCase{"ClipboardOutputSavedNothing",
                                 InputMode::TextVoice,
                                 OutputMode::Clipboard,
                                 {"restore_volume", "reset_overlay"}}),
    case_name<CancelCase>);

// fail_voice's message becomes the error status. The volume and the clipboard saved by the start
// are still put back, and no history entry is written.
TEST_F(EngineTest, ARecordingThatBreaksOffSaysWhyAndPutsBackWhatTheStartSaved) {
  run(engine.start_voice(make_prompt(InputMode::TextVoice, OutputMode::Paste)));
  rig.log.clear();

  run(engine.fail_voice("the microphone went away"));

  EXPECT_EQ(rig.log.calls(),
            (std::vector<std::string>{"restore_volume",
                                      status_call(StatusKind::Error, "the microphone went away"),
                                      "play_error_sound", "restore_clipboard"}));
  EXPECT_FALSE(engine.is_busy());
  EXPECT_EQ(engine.pending_text(), std::nullopt);
  EXPECT_TRUE(rig.history.entries().empty());
}

// A cancel that arrives while the finish waits on the AI resets the run at once. The
// restore_clipboard must still come once and last, from the finish after its paste.
TEST_F(EngineTest, ACancelDuringTheFinishLeavesTheClipboardToTheFinish) {
  using namespace std::chrono_literals;
  const state::Prompt prompt = make_prompt(InputMode::TextVoice, OutputMode::Paste);
  // The 2 s delay keeps the finish inside its request when the cancel comes at 1 s.
  rig.ai->delay = 2s;
  run(engine.start_voice(prompt));
  runtime_->spawn(engine.finish_voice(prompt, {1, 2, 3}, "audio/mp4", 2.0));
  runtime_->run_for(1s);
  rig.log.clear();
  runtime_->spawn(engine.cancel_voice());
  runtime_->run_until_idle();

  const std::vector<std::string> calls = rig.log.calls();
  // Guarantees enough calls for the two-call prefix and the last call checked below, before either
  // is read.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector(calls.begin(), calls.begin() + 2),
            (std::vector<std::string>{"restore_volume", "reset_overlay"}));
  // Exactly one restore, so the cancel did not restore the clipboard in addition to the finish.
  EXPECT_EQ(rig.log.count("restore_clipboard"), 1);
  EXPECT_EQ(calls.back(), "restore_clipboard") << "put back after the paste, not before";
}

}  // namespace
}  // namespace tarnix::workflow::fakes
