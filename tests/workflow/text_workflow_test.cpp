/*
 * Table-driven tests of the text workflow. Each TextCase sets the fake platform's trust, captured
 * selection and unpasted text, the fake AI's reply and the engine's busy flag. It then runs one
 * run_text_prompt and compares the whole ordered call log, the final busy state and the history
 * entry, if one is expected. Across the table, Paste and Overlay output bracket the run with
 * save_clipboard and restore_clipboard, and Clipboard output does neither. Two more tests cover
 * how history entries get their ids and timestamps, and how starts made while a run is going on
 * are refused.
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

using namespace std::chrono_literals;
using state::InputMode;
using state::OutputMode;

// The completion the log shows for the default selection "teh text". The parts are system prompt,
// text, provider and model, separated by " | ". Cases whose selection differs spell out their own
// completion string.
const std::string kComplete = "complete(Fix the grammar. | teh text | anthropic | claude-x)";

// The defaults describe the plain success path: paste output, not busy, trusted, "teh text"
// captured by copy keystroke, and the reply "the text". A case sets only the fields where it
// differs.
struct TextCase {
  std::string name;
  OutputMode output = OutputMode::Paste;
  // Unset and false both paste the reply whole with paste_text, as the PasteLineByLine cases show.
  // Only true switches to paste_line_by_line.
  std::optional<bool> paste_line_by_line;
  bool busy = false;
  bool trusted = true;
  // The text the fake platform reports as not pasted. When it is set, the expected log shows
  // show_result with that text where kDone would be. For a line-by-line paste it holds only the
  // rest, for example "two\nthree" of "one\ntwo\nthree".
  std::optional<std::string> unpasted;
  // The second string names the capture method, and it shows up in the "No text selected (...)"
  // error. A nullopt and an empty string both give that error. Whitespace alone is sent to the AI
  // unchanged.
  SelectionCapture selection{"teh text", "Copy keystroke"};
  ai::AiResult reply = std::string("the text");
  // The exact ordered log of port calls the run must make. Any extra, missing or reordered call
  // fails the case.
  std::vector<std::string> calls;
  // A nullopt means no history entry is expected. Refusal, missing trust and an empty capture all
  // end before history is written.
  std::optional<ExpectedEntry> entry;

  // Lets gtest print a failing parameter by its case name.
  friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
};

// Designated initializers must follow the order the fields are declared in TextCase. A case that
// sets output and reply must therefore list .output before .reply.
const TextCase kTextCases[] = {
    {.name = "RefusedWhileBusy",
     .busy = true,
     .calls = {status_call(StatusKind::Error, "Another workflow is running")}},
    {.name = "NoAccessibilityTrust",
     .trusted = false,
     .calls = {"is_accessibility_trusted", status_call(StatusKind::Error, kAccessibilityLost),
               "play_error_sound"}},
    {.name = "NothingCaptured",
     .selection = {std::nullopt, "Copy keystroke"},
     .calls = {"is_accessibility_trusted", "save_clipboard", "capture_selection",
               status_call(StatusKind::Error, "No text selected (Copy keystroke)"),
               "play_error_sound", "restore_clipboard"}},
    {.name = "EmptySelectionNamesTheMethod",
     .selection = {"", "Accessibility read"},
     .calls = {"is_accessibility_trusted", "save_clipboard", "capture_selection",
               status_call(StatusKind::Error, "No text selected (Accessibility read)"),
               "play_error_sound", "restore_clipboard"}},
    {.name = "NothingCapturedForClipboardOutput",
     .output = OutputMode::Clipboard,
     .selection = {std::nullopt, "Copy keystroke"},
     .calls = {"is_accessibility_trusted", "capture_selection",
               status_call(StatusKind::Error, "No text selected (Copy keystroke)"),
               "play_error_sound"}},
    {.name = "BlanksAreSentUnchanged",
     .selection = {"  \t ", "Copy keystroke"},
     .calls = {"is_accessibility_trusted", "save_clipboard", "capture_selection", kProcessing,
               "play_start_sound", "complete(Fix the grammar. |   \t  | anthropic | claude-x)",
               "paste_text(the text)", kDone, "play_success_sound", "history", "restore_clipboard"},
     .entry = ExpectedEntry{"  \t ", "the text", std::nullopt, kSystem, std::nullopt}},
    {.name = "AiFailure",
     .reply = unexpected(ai::AiError::api("Anthropic 401: {\"error\":\"bad key\"}")),
     .calls = {"is_accessibility_trusted", "save_clipboard", "capture_selection", kProcessing,
               "play_start_sound", kComplete,
               status_call(StatusKind::Error, "Anthropic 401: {\"error\":\"bad key\"}"),
               "play_error_sound", "history", "restore_clipboard"},
     .entry =
         ExpectedEntry{"", "", "Anthropic 401: {\"error\":\"bad key\"}", kSystem, std::nullopt}},
    {.name = "MissingKeyShowsItsText",
     .output = OutputMode::Clipboard,
     .reply = unexpected(ai::AiError::missing_key()),
     .calls = {"is_accessibility_trusted", "capture_selection", kProcessing, "play_start_sound",
               kComplete, status_call(StatusKind::Error, "No API key configured"),
               "play_error_sound", "history"},
     .entry = ExpectedEntry{"", "", "No API key configured", kSystem, std::nullopt}},
    {.name = "Paste",
     .calls = {"is_accessibility_trusted", "save_clipboard", "capture_selection", kProcessing,
               "play_start_sound", kComplete, "paste_text(the text)", kDone, "play_success_sound",
               "history", "restore_clipboard"},
     .entry = ExpectedEntry{"teh text", "the text", std::nullopt, kSystem, std::nullopt}},
    {.name = "PasteLineByLine",
     .paste_line_by_line = true,
     .calls = {"is_accessibility_trusted", "save_clipboard", "capture_selection", kProcessing,
               "play_start_sound", kComplete, "paste_line_by_line(the text)", kDone,
               "play_success_sound", "history", "restore_clipboard"},
     .entry = ExpectedEntry{"teh text", "the text", std::nullopt, kSystem, std::nullopt}},
    {.name = "PasteLineByLineFalsePastesWhole",
     .paste_line_by_line = false,
     .calls = {"is_accessibility_trusted", "save_clipboard", "capture_selection", kProcessing,
               "play_start_sound", kComplete, "paste_text(the text)", kDone, "play_success_sound",
               "history", "restore_clipboard"},
     .entry = ExpectedEntry{"teh text", "the text", std::nullopt, kSystem, std::nullopt}},
    // No "Done" over a reply that went nowhere: it waits on the clipboard and shows.
    {.name = "PasteWhereNoPasteKeyShowsTheReply",
     .unpasted = "the text",
     .calls = {"is_accessibility_trusted", "save_clipboard", "capture_selection", kProcessing,
               "play_start_sound", kComplete, "paste_text(the text)", "show_result(Fix | the text)",
               "play_success_sound", "history", "restore_clipboard"},
     .entry = ExpectedEntry{"teh text", "the text", std::nullopt, kSystem, std::nullopt}},
    {.name = "PasteLineByLineWhereNoPasteKeyShowsTheReply",
     .paste_line_by_line = true,
     .unpasted = "the text",
     .calls = {"is_accessibility_trusted", "save_clipboard", "capture_selection", kProcessing,
               "play_start_sound", kComplete, "paste_line_by_line(the text)",
               "show_result(Fix | the text)", "play_success_sound", "history", "restore_clipboard"},
     .entry = ExpectedEntry{"teh text", "the text", std::nullopt, kSystem, std::nullopt}},
    // The window stopped taking the lines: what it did not take shows; history keeps it all.
    {.name = "PasteLineByLineThatStoppedShowsTheRest",
     .paste_line_by_line = true,
     .unpasted = "two\nthree",
     .reply = std::string("one\ntwo\nthree"),
     .calls = {"is_accessibility_trusted", "save_clipboard", "capture_selection", kProcessing,
               "play_start_sound", kComplete, "paste_line_by_line(one\ntwo\nthree)",
               "show_result(Fix | two\nthree)", "play_success_sound", "history",
               "restore_clipboard"},
     .entry = ExpectedEntry{"teh text", "one\ntwo\nthree", std::nullopt, kSystem, std::nullopt}},
    {.name = "Clipboard",
     .output = OutputMode::Clipboard,
     .calls = {"is_accessibility_trusted", "capture_selection", kProcessing, "play_start_sound",
               kComplete, "set_clipboard(the text)", kDone, "play_success_sound", "history"},
     .entry = ExpectedEntry{"teh text", "the text", std::nullopt, kSystem, std::nullopt}},
    {.name = "OverlaySetsNoDoneStatus",
     .output = OutputMode::Overlay,
     .calls = {"is_accessibility_trusted", "save_clipboard", "capture_selection", kProcessing,
               "play_start_sound", kComplete, "show_result(Fix | the text)", "play_success_sound",
               "history", "restore_clipboard"},
     .entry = ExpectedEntry{"teh text", "the text", std::nullopt, kSystem, std::nullopt}},
};

// EngineTest supplies the rig, the engine, the run helper and runtime_ used by the tests below.
// WithParamInterface adds the table row.
class TextWorkflow : public EngineTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextWorkflow, CallsThePortsInOrderAndRecordsTheRun) {
  const TextCase& c = GetParam();
  state::Prompt prompt = make_prompt(InputMode::Text, c.output);
  // Copied from the case so a nullopt stays unset rather than becoming false.
  prompt.paste_line_by_line = c.paste_line_by_line;
  rig.platform->trusted = c.trusted;
  rig.platform->unpasted = c.unpasted;
  rig.platform->selection = c.selection;
  rig.ai->completion = c.reply;
  // Marks a workflow as already running. With busy set, the start must only report the refusal.
  engine.set_busy(c.busy);

  // One start per case. The checks below read only what this start left in the log, the engine and
  // history.
  run(engine.run_text_prompt(prompt));

  EXPECT_EQ(rig.log.calls(), c.calls);
  // A refused start leaves the running workflow's busy alone; every other path ends idle.
  EXPECT_EQ(engine.is_busy(), c.busy);
  auto entries = rig.history.entries();
  // ASSERT rather than EXPECT, so entries[0] is never read when the count is wrong.
  ASSERT_EQ(entries.size(), c.entry ? 1u : 0u);
  if (c.entry) expect_entry(entries[0], prompt, *c.entry);
}

INSTANTIATE_TEST_SUITE_P(Paths, TextWorkflow, ::testing::ValuesIn(kTextCases), case_name<TextCase>);

// Two runs, one succeeding and one failing with invalid_response. Both must be recorded, each
// under its own id and a time between the two clock readings.
TEST_F(EngineTest, HistoryEntriesGetFreshIdsAndTheTimeTheRunEnded) {
  const state::Prompt prompt = make_prompt(InputMode::Text, OutputMode::Paste);
  const auto before = std::chrono::system_clock::now();
  run(engine.run_text_prompt(prompt));
  // Changed between runs, so the second entry records a failure while the first holds the default
  // reply.
  rig.ai->completion = unexpected(ai::AiError::invalid_response());
  run(engine.run_text_prompt(prompt));
  const auto after = std::chrono::system_clock::now();

  auto entries = rig.history.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0].id, entries[1].id);
  for (const auto& entry : entries) {
    // The high nibble of byte 6 is the UUID version. For example, 0x4A >> 4 gives 4.
    EXPECT_EQ(entry.id.bytes[6] >> 4, 4) << "version 4";
    // The top two bits of byte 8 are the variant. For example, 0xB3 >> 6 gives 2, which is binary
    // 10.
    EXPECT_EQ(entry.id.bytes[8] >> 6, 2) << "RFC 4122 variant";
    EXPECT_GE(entry.timestamp, before);
    EXPECT_LE(entry.timestamp, after);
  }
  // A failed run still writes an entry, and it carries the AiError's text.
  EXPECT_EQ(entries[1].error_message, "Invalid response from provider");
}

// A running workflow is kept busy by a slow fake AI. Both a text start and a voice start must then
// refuse without touching it.
TEST_F(EngineTest, AStartDuringARunningWorkflowIsRefusedAndLeavesItUndisturbed) {
  const state::Prompt prompt = make_prompt(InputMode::Text, OutputMode::Paste);
  // With a 10 s delay, the first run is still inside its completion when the later starts arrive
  // at 1 s.
  rig.ai->delay = 10s;
  runtime_->spawn(engine.run_text_prompt(prompt));
  runtime_->run_for(1s);
  ASSERT_TRUE(engine.is_busy());
  // Only calls logged after this count need be refusals. The first run's own calls come before
  // this mark.
  const auto calls_before = rig.log.calls().size();

  runtime_->spawn(engine.run_text_prompt(prompt));
  runtime_->spawn(engine.start_voice(make_prompt(InputMode::Voice, OutputMode::Paste)));
  runtime_->run_for(1s);
  auto calls = rig.log.calls();
  EXPECT_EQ(std::vector(calls.begin() + calls_before, calls.end()),
            std::vector<std::string>(2, status_call(StatusKind::Error, "Another workflow is running")))
      << "the text start and the voice start each show their refusal";

  // Lets the first run finish. A single paste and a single history entry show that the refused
  // starts began no run of their own.
  runtime_->run_until_idle();
  EXPECT_FALSE(engine.is_busy());
  EXPECT_EQ(rig.log.count("paste_text(the reply)"), 1);
  EXPECT_EQ(rig.history.entries().size(), 1u);
}

}  // namespace
}  // namespace tarnix::workflow::fakes
