// Whole voice runs, start to finish, with the recording timed on the virtual clock.

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_rig.h"

namespace tarnix::workflow::fakes {
namespace {

using namespace std::chrono_literals;
using state::InputMode;
using state::OutputMode;

// Fixture for whole voice runs. Because run() drives the runtime until idle, each start or finish
// has fully completed before the clock moves.
class VoiceRun : public EngineTest {
 protected:
  // Starts the prompt, lets `held` pass, and finishes with the seconds the engine measured.
  void record(const state::Prompt& prompt, runtime::Duration held) {
    run(engine.start_voice(prompt));
    runtime_->run_for(held);
    // recording_seconds() is read as the finish is built, so the value passed is what the engine
    // measured since the last start.
    run(engine.finish_voice(prompt, kAudio, "audio/mp4", engine.recording_seconds()));
  }
};

TEST_F(VoiceRun, RecordingSecondsCountFromTheLastStart) {
  EXPECT_EQ(engine.recording_seconds(), 0.0);
  const state::Prompt prompt = make_prompt(InputMode::Voice, OutputMode::Paste);
  run(engine.start_voice(prompt));
  runtime_->run_for(1500ms);
  // The virtual clock moves exactly, so 1500ms reads as exactly 1.5 and the floating-point
  // equality holds.
  EXPECT_EQ(engine.recording_seconds(), 1.5);

  run(engine.finish_voice(prompt, kAudio, "audio/mp4", engine.recording_seconds()));
  runtime_->run_for(2s);
  // After the finish the count keeps running: 1.5 plus the further 2 s gives 3.5.
  EXPECT_EQ(engine.recording_seconds(), 3.5) << "a finish does not stop the count";

  run(engine.start_voice(prompt));
  runtime_->run_for(250ms);
  // A new start resets the count, so 250ms reads as 0.25.
  EXPECT_EQ(engine.recording_seconds(), 0.25);
}

TEST_F(VoiceRun, ARefusedStartDoesNotRestartTheCount) {
  const state::Prompt prompt = make_prompt(InputMode::Voice, OutputMode::Paste);
  run(engine.start_voice(prompt));
  runtime_->run_for(1s);
  // The second start comes while the first recording is still open and is refused, so the count
  // stays at the 1.0 from the first start.
  run(engine.start_voice(prompt));
  EXPECT_EQ(engine.recording_seconds(), 1.0);
}

struct LengthCase {
  std::string name;
  runtime::Duration held;
  bool processed;

  friend void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }
};

class RecordingLength : public VoiceRun, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(RecordingLength, OnlyHalfASecondOrMoreIsProcessed) {
  const state::Prompt prompt = make_prompt(InputMode::Voice, OutputMode::Paste);
  record(prompt, GetParam().held);

  // A short recording resets the overlay once and leaves no history entry. Neither a short nor a
  // long recording plays the error sound.
  EXPECT_EQ(rig.log.count("reset_overlay"), GetParam().processed ? 0 : 1);
  EXPECT_EQ(rig.history.entries().size(), GetParam().processed ? 1u : 0u);
  EXPECT_EQ(rig.log.count("play_error_sound"), 0);
  EXPECT_FALSE(engine.is_busy());
}

// The cut is at 500ms: 490ms is dropped and exactly 500ms is processed.
INSTANTIATE_TEST_SUITE_P(Lengths, RecordingLength,
                         ::testing::Values(LengthCase{"Tap", 0ms, false},
                                           LengthCase{"JustShort", 490ms, false},
                                           LengthCase{"ExactlyHalfASecond", 500ms, true},
                                           LengthCase{"Long", 42s, true}),
                         case_name<LengthCase>);

// A 300ms capture plus 200ms held gives exactly 500ms, the threshold, so the run is processed only
// because the capture time counts.
TEST_F(VoiceRun, TheSelectionCaptureCountsTowardsTheLength) {
  rig.platform->capture_time = 300ms;
  const state::Prompt prompt = make_prompt(InputMode::TextVoice, OutputMode::Paste);
  record(prompt, 200ms);
  ASSERT_EQ(rig.history.entries().size(), 1u);
  EXPECT_EQ(rig.history.entries()[0].input_text, "the selection");
}

TEST_F(VoiceRun, AShortRecordingResetsSilentlyForgetsTheSelectionAndPutsBackTheClipboard) {
  const state::Prompt prompt = make_prompt(InputMode::TextVoice, OutputMode::Paste);
  record(prompt, 100ms);
  const std::vector<std::string> calls = rig.log.calls();
  // The last three calls must come in this order: volume back, overlay reset, clipboard restored.
  EXPECT_EQ(std::vector(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"restore_volume", "reset_overlay", "restore_clipboard"}));
  // The selection captured at the start must not be left behind as pending text.
  EXPECT_EQ(engine.pending_text(), std::nullopt);
  EXPECT_EQ(rig.log.count("play_error_sound"), 0);
}

// How often a whole run saves and restores the clipboard: each start or finish that saves is
// matched by one restore.
struct ClipboardCase {
  std::string name;
  InputMode input;
  OutputMode output = OutputMode::Paste;
  // Sets what read_selected_text answers; when it is absent, the selection comes from
  // capture_selection.
  std::optional<std::string> readable_selection;
  SelectionCapture selection{"the selection", "Copy keystroke"};
  // The expected number of save_clipboard calls over the whole run, compared with the matching
  // count of restore_clipboard calls.
  int saves;
  int restores;

  friend void PrintTo(const ClipboardCase& c, std::ostream* os) { *os << c.name; }
};

class WholeRunClipboard : public VoiceRun, public ::testing::WithParamInterface<ClipboardCase> {};

TEST_P(WholeRunClipboard, SavesAndRestores) {
  const ClipboardCase& c = GetParam();
  rig.platform->readable_selection = c.readable_selection;
  rig.platform->selection = c.selection;
  record(make_prompt(c.input, c.output), 1s);

  EXPECT_EQ(rig.log.count("save_clipboard"), c.saves);
  EXPECT_EQ(rig.log.count("restore_clipboard"), c.restores);
  EXPECT_EQ(rig.history.entries().size(), 1u);
  EXPECT_FALSE(engine.is_busy());
  EXPECT_EQ(engine.pending_text(), std::nullopt);
}

// SmartVoice with no selection captured saves and restores twice. With clipboard output, TextVoice
// and SmartVoice never touch the clipboard, giving zero of each.
INSTANTIATE_TEST_SUITE_P(
    Modes, WholeRunClipboard,
    ::testing::Values(
        ClipboardCase{.name = "Text", .input = InputMode::Text, .saves = 1, .restores = 1},
        ClipboardCase{.name = "Voice", .input = InputMode::Voice, .saves = 1, .restores = 1},
        ClipboardCase{
            .name = "TextVoice", .input = InputMode::TextVoice, .saves = 1, .restores = 1},
        ClipboardCase{.name = "SmartVoiceRead",
                      .input = InputMode::SmartVoice,
                      .readable_selection = "read",
                      .saves = 1,
                      .restores = 1},
        ClipboardCase{.name = "SmartVoiceCaptured",
                      .input = InputMode::SmartVoice,
                      .saves = 1,
                      .restores = 1},
        ClipboardCase{.name = "SmartVoiceWithoutSelection",
                      .input = InputMode::SmartVoice,
                      .selection = {std::nullopt, "Copy keystroke"},
                      .saves = 2,
                      .restores = 2},
        ClipboardCase{.name = "TextVoiceToClipboard",
                      .input = InputMode::TextVoice,
                      .output = OutputMode::Clipboard,
                      .saves = 0,
                      .restores = 0},
        ClipboardCase{.name = "SmartVoiceToClipboard",
                      .input = InputMode::SmartVoice,
                      .output = OutputMode::Clipboard,
                      .selection = {std::nullopt, "Copy keystroke"},
                      .saves = 0,
                      .restores = 0}),
    case_name<ClipboardCase>);

}  // namespace
}  // namespace tarnix::workflow::fakes
