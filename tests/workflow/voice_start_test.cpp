/*
 * Runs the engine's start_voice along each input mode, output mode and failure path, and checks
 * the exact sequence of port calls that the fake rig logs. Each StartCase row sets up the fake
 * platform and host. It also states the expected call log, whether the engine is still busy
 * afterwards and what pending text remains. The one parameterized test applies a row, seeds a
 * stale pending text, starts voice, and then compares the log, the busy flag, the pending text and
 * the history.
 */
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

// Status entries shared by several rows, built with status_call so they compare equal to what the
// rig logs.
const std::string kRecording = status_call(StatusKind::Recording, "Fix");
const std::string kTextCaptured = status_call(StatusKind::TextCaptured, "Fix");
const std::string kFailedToStart = status_call(StatusKind::Error, "Failed to start recording");
const std::string kNoText = status_call(StatusKind::Error, "No text selected (Copy keystroke)");

// Each field defaults to the plain case, so a row names only what differs: a trusted, idle Voice
// start to Paste whose recorder starts and whose copy keystroke yields "the selection".
struct StartCase {
  std::string name;
  InputMode input = InputMode::Voice;
  OutputMode output = OutputMode::Paste;
  bool busy = false;
  bool trusted = true;
  bool recorder_starts = true;
  SelectionCapture selection{"the selection", "Copy keystroke"};
  // What read_selected_text returns; left empty, SmartVoice falls back to the copy capture.
  std::optional<std::string> readable_selection;
  std::vector<std::string> calls;
  // True by default because a started recording keeps the engine busy; failing rows set false,
  // while RefusedWhileBusy stays true only because it began busy.
  bool busy_after = true;
  // Empty means no pending text is expected; "stale" marks paths that return before dropping the
  // seeded leftover.
  std::optional<std::string> pending_after;

  // Lets gtest print the row's name rather than its raw bytes when a case fails.
  friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
};

const StartCase kStartCases[] = {
    {.name = "RefusedWhileBusy",
     .busy = true,
     .calls = {status_call(StatusKind::Error, "Another workflow is running")},
     .pending_after = "stale"},
    {.name = "NoAccessibilityTrust",
     .trusted = false,
     .calls = {"is_accessibility_trusted", status_call(StatusKind::Error, kAccessibilityLost),
               "play_error_sound"},
     .busy_after = false,
     .pending_after = "stale"},
    {.name = "Voice",
     .calls = {"is_accessibility_trusted", kRecording, "play_start_sound", "start_recording",
               "duck_volume"}},
    {.name = "TextPromptRecordsLikeVoice",
     .input = InputMode::Text,
     .calls = {"is_accessibility_trusted", kRecording, "play_start_sound", "start_recording",
               "duck_volume"}},
    {.name = "VoiceRecorderRefuses",
     .recorder_starts = false,
     .calls = {"is_accessibility_trusted", kRecording, "play_start_sound", "start_recording",
               "restore_volume", kFailedToStart, "play_error_sound"},
     .busy_after = false},
    {.name = "TextVoiceCapturesBeforeRecording",
     .input = InputMode::TextVoice,
     .calls = {"is_accessibility_trusted", "save_clipboard", "capture_selection at once",
               kTextCaptured, "play_start_sound", "start_recording", kRecording, "duck_volume"},
     .pending_after = "the selection"},
    {.name = "TextVoiceKeepsBlanksUnchanged",
     .input = InputMode::TextVoice,
     .output = OutputMode::Clipboard,
     .selection = {" \n ", "Copy keystroke"},
     .calls = {"is_accessibility_trusted", "capture_selection at once", kTextCaptured,
               "play_start_sound", "start_recording", kRecording, "duck_volume"},
     .pending_after = " \n "},
    {.name = "TextVoiceWithoutText",
     .input = InputMode::TextVoice,
     .selection = {"", "Copy keystroke"},
     .calls = {"is_accessibility_trusted", "save_clipboard", "capture_selection at once",
               "restore_clipboard", kNoText, "play_error_sound"},
     .busy_after = false},
    {.name = "TextVoiceWithoutTextForClipboardOutput",
     .input = InputMode::TextVoice,
     .output = OutputMode::Clipboard,
     .selection = {std::nullopt, "Copy keystroke"},
     .calls = {"is_accessibility_trusted", "capture_selection at once", kNoText,
               "play_error_sound"},
     .busy_after = false},
    {.name = "TextVoiceRecorderRefusesAndPutsBackTheClipboard",
     .input = InputMode::TextVoice,
     .recorder_starts = false,
     .calls = {"is_accessibility_trusted", "save_clipboard", "capture_selection at once",
               kTextCaptured, "play_start_sound", "start_recording", "restore_volume",
               kFailedToStart, "play_error_sound", "restore_clipboard"},
     .busy_after = false},
    {.name = "SmartVoiceReadsTheSelection",
     .input = InputMode::SmartVoice,
     .readable_selection = "\u00a0 read text \n",
     .calls = {"is_accessibility_trusted", kRecording, "play_start_sound", "start_recording",
               kRecording, "duck_volume", "read_selected_text", "save_clipboard"},
     .pending_after = "read text"},
    {.name = "SmartVoiceCapturesWhenNothingReadable",
     .input = InputMode::SmartVoice,
     .selection = {"  copied \t", "Copy keystroke"},
     .readable_selection = "   ",
     .calls = {"is_accessibility_trusted", kRecording, "play_start_sound", "start_recording",
               kRecording, "duck_volume", "read_selected_text", "save_clipboard",
               "capture_selection at once"},
     .pending_after = "copied"},
    {.name = "SmartVoiceBlankCaptureCountsAsNone",
     .input = InputMode::SmartVoice,
     .selection = {" \u3000 ", "Copy keystroke"},
     .calls = {"is_accessibility_trusted", kRecording, "play_start_sound", "start_recording",
               kRecording, "duck_volume", "read_selected_text", "save_clipboard",
               "capture_selection at once", "restore_clipboard"}},
    {.name = "SmartVoiceForClipboardOutputLeavesTheClipboard",
     .input = InputMode::SmartVoice,
     .output = OutputMode::Clipboard,
     .selection = {std::nullopt, "Copy keystroke"},
     .calls = {"is_accessibility_trusted", kRecording, "play_start_sound", "start_recording",
               kRecording, "duck_volume", "read_selected_text", "capture_selection at once"}},
    {.name = "SmartVoiceRecorderRefusesBeforeLookingForText",
     .input = InputMode::SmartVoice,
     .recorder_starts = false,
     .calls = {"is_accessibility_trusted", kRecording, "play_start_sound", "start_recording",
               "restore_volume", kFailedToStart, "play_error_sound"},
     .busy_after = false},
};

// The rig and engine used in the test come from EngineTest, and the row comes from GetParam.
class VoiceStart : public EngineTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(VoiceStart, CallsThePortsInOrderAndLeavesTheState) {
  const StartCase& c = GetParam();
  rig.platform->trusted = c.trusted;
  rig.platform->selection = c.selection;
  rig.platform->readable_selection = c.readable_selection;
  rig.host->recorder_starts = c.recorder_starts;
  // Set before the start so that RefusedWhileBusy meets a workflow that is already running.
  engine.set_busy(c.busy);
  // A leftover that a start drops before it captures, and a refused start leaves alone.
  engine.set_pending_text("stale");

  // make_prompt combines the row's input and output modes into the prompt that start_voice
  // receives.
  run(engine.start_voice(make_prompt(c.input, c.output)));

  // Comparing whole vectors checks both order and count, so an extra, missing or swapped call
  // fails the case.
  EXPECT_EQ(rig.log.calls(), c.calls);
  EXPECT_EQ(engine.is_busy(), c.busy_after);
  EXPECT_EQ(engine.pending_text(), c.pending_after);
  // No start path, whether it succeeds or fails, may write a history entry.
  EXPECT_TRUE(rig.history.entries().empty());
}

// ValuesIn creates one test per row of kStartCases under the Paths prefix, with case_name
// supplying each test's name.
INSTANTIATE_TEST_SUITE_P(Paths, VoiceStart, ::testing::ValuesIn(kStartCases), case_name<StartCase>);

}  // namespace
}  // namespace tarnix::workflow::fakes
