/*
 * Tests MacPlatform against a simulated desktop whose clock is the runtime's virtual clock, so
 * waits of seconds cost no real time. Each test starts a platform call as a coroutine task, runs
 * the runtime until it is idle, then checks the task's result and the desktop's call log, where
 * each call is stamped with its virtual time. The fixture builds the runtime, the desktop and the
 * platform in that order, and gives the platform a lambda that supplies the duck percentage and
 * counts how often it is read. The helpers steps and calls_starting turn the log into strings, so
 * an expectation reads as a timeline such as "300 read". DuckTest adds two output devices and
 * waits for each volume change, because the platform sets the volume on a thread of its own.
 */
#include "platform/mac_platform.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/sim/sim_desktop.h"

namespace tarnix::platform {
namespace {

using namespace std::chrono_literals;
using os::sim::quoted;
using runtime::Runtime;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using workflow::CaptureTiming;

// The timing most capture tests use: the copy waits until the hotkey's modifiers are up, unlike
// CaptureTiming::AtOnce.
constexpr CaptureTiming kAfterRelease = CaptureTiming::AfterKeysReleased;

template <class T>
Task<void> store(Task<T> task, std::optional<T>& result) {
  result = co_await std::move(task);
}

template <class T>
Task<void> finish(Task<T> task, Runtime& rt, std::optional<runtime::Clock::time_point>& done) {
  co_await std::move(task);
  done = rt.now();
}

class MacPlatformTest : public ::testing::Test {
 protected:
  // Runs a task to its end on virtual time.
  template <class T>
  T run(Task<T> task) {
    // run_until_idle fires every pending timer in virtual time, so a task that waits 300 ms
    // completes here at once.
    std::optional<T> result;
    rt->spawn(store(std::move(task), result));
    rt->run_until_idle();
    EXPECT_TRUE(result.has_value());
    return std::move(*result);
  }

  // Runs a task to its end and answers when it ended, in ms of virtual time.
  template <class T>
  long run_void(Task<T> task) {
    std::optional<runtime::Clock::time_point> done;
    rt->spawn(finish(std::move(task), *rt, done));
    rt->run_until_idle();
    EXPECT_TRUE(done.has_value());
    // Answers -1 for a task that never finished, so a comparison with any expected time fails
    // rather than reading an empty optional.
    return done ? ms(*done) : -1;
  }

  // Whole milliseconds since the fixture's start; a time point 250 ms after start gives 250.
  long ms(runtime::Clock::time_point at) const { return (at - start) / 1ms; }

  // The recorded calls from the `first` on as "<ms since `since`> <call>", without the event
  // creation steps of a keystroke.
  std::vector<std::string> steps(std::size_t first = 0,
                                 std::optional<runtime::Clock::time_point> since = {}) const {
    std::vector<std::string> out;
    const std::vector<os::sim::Call> calls = desktop.calls();
    for (std::size_t i = first; i < calls.size(); ++i) {
      const std::string& what = calls[i].what;
      // A keystroke logs "source hid", "event ..." and "flags ..." before it posts; dropping these
      // prefixes leaves only the posts and queries in a timeline.
      if (what.starts_with("source") || what.starts_with("event") || what.starts_with("flags")) {
        continue;
      }
      // Times count from `since` when it is given, so a case inside a loop can start its own
      // timeline at 0 even though the clock runs on between cases.
      out.push_back(std::to_string((calls[i].at - since.value_or(start)) / 1ms) + " " + what);
    }
    return out;
  }

  // Only the calls that start with `prefix`, without their times.
  std::vector<std::string> calls_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& call : desktop.calls()) {
      if (call.what.starts_with(prefix)) out.push_back(call.what);
    }
    return out;
  }

  // Members are built in declaration order: the runtime first, then its start time, then the
  // desktop, whose clock lambda reads rt, then the platform, which needs both.
  std::unique_ptr<Runtime> rt = Runtime::create_virtual();
  const runtime::Clock::time_point start = rt->now();
  os::sim::SimDesktop desktop{[this] { return rt->now(); }};
  // Handed to the platform on each read; duck_reads counts those reads, so a test can tell whether
  // the percentage was asked for at all.
  std::int32_t duck_percent = 100;
  int duck_reads = 0;
  MacPlatform platform{*rt, desktop, [this] {
                         ++duck_reads;
                         return duck_percent;
                       }};
};

// --- Keystrokes and held modifiers --------------------------------------------------------

TEST_F(MacPlatformTest, KeystrokePostsCommandDownThenAPlainKeyUp) {
  // Only the down event carries the command flag; the up event goes out with plain flags, and each
  // keystroke opens its own event source.
  platform.press_cmd_v();
  platform.press_cmd_c();
  EXPECT_THAT(calls_starting(""),
              ElementsAre("source hid", "event V down", "flags V down cmd", "post V down cmd",
                          "event V up", "flags V up", "post V up",  //
                          "source hid", "event C down", "flags C down cmd", "post C down cmd",
                          "event C up", "flags C up", "post C up"));
}

TEST_F(MacPlatformTest, ModifiersDownCountsShiftControlOptionCommandButNotCapsLock) {
  // Caps lock alone does not count as held, but it does not hide another modifier held with it:
  // caps lock with option counts.
  const std::pair<os::EventFlags, bool> cases[] = {
      {0, false},
      {os::flag::kCapsLock, false},
      {os::flag::kShift, true},
      {os::flag::kControl, true},
      {os::flag::kOption, true},
      {os::flag::kCommand, true},
      {os::flag::kCapsLock | os::flag::kOption, true},
  };
  for (auto [held, down] : cases) {
    desktop.hold_modifiers(held);
    EXPECT_EQ(platform.modifiers_down(), down) << std::hex << held;
  }
  // Every call logged with this prefix is exactly "modifiers?", so each check is one plain query
  // of the held flags.
  EXPECT_THAT(calls_starting("modifiers?"), ::testing::Each("modifiers?"));
}

TEST_F(MacPlatformTest, WaitForModifiersChecksEvery50msUntilReleased) {
  desktop.hold_modifiers(os::flag::kOption);
  std::optional<runtime::Clock::time_point> done;
  rt->spawn(finish(platform.wait_modifiers_released(), *rt, done));
  // Checks run at 0, 50, 100, 150 and 200 ms and all see option held; the release after 200 ms is
  // seen by the next check, at 250.
  rt->run_for(200ms);
  EXPECT_FALSE(done);
  desktop.hold_modifiers(0);
  rt->run_until_idle();
  ASSERT_TRUE(done);
  EXPECT_EQ(ms(*done), 250);
  EXPECT_THAT(steps(), ElementsAre("0 modifiers?", "50 modifiers?", "100 modifiers?",
                                   "150 modifiers?", "200 modifiers?", "250 modifiers?"));
}

TEST_F(MacPlatformTest, WaitForModifiersGivesUpAfter30ChecksAboutOneAndAHalfSeconds) {
  desktop.hold_modifiers(os::flag::kCommand | os::flag::kShift);
  // Thirty checks at 0 to 1450 ms, then the wait ends at 1500 without a thirty-first check, though
  // the keys are still held.
  EXPECT_EQ(run_void(platform.wait_modifiers_released()), 1500);
  std::vector<std::string> expected;
  for (int i = 0; i < 30; ++i) expected.push_back(std::to_string(i * 50) + " modifiers?");
  EXPECT_THAT(steps(), ElementsAreArray(expected));
}

TEST_F(MacPlatformTest, WaitForModifiersStopsAtOnceWhenTheCheckFails) {
  desktop.hold_modifiers(os::flag::kShift);
  desktop.fail_modifier_reads(true);
  // A check that fails ends the wait at 0 ms after a single query, as if the keys were up.
  EXPECT_EQ(run_void(platform.wait_modifiers_released()), 0);
  EXPECT_THAT(steps(), ElementsAre("0 modifiers?"));
}

// --- Selection capture ------------------------------------------------------------------

TEST_F(MacPlatformTest, CaptureClearsCopiesWaits300msAndReads) {
  desktop.set_front_text("hello world");
  desktop.select(6, 11);
  // The order checked below: ask whether the front window takes the copy chord, check modifiers
  // and keys, clear and write an empty clipboard, post command C, wait 300 ms, read.
  SelectionCapture capture = run(platform.capture_selection(kAfterRelease));
  EXPECT_EQ(capture.text, "world");
  EXPECT_EQ(capture.method, "Copy keystroke");
  EXPECT_THAT(steps(), ElementsAre("0 copy chord?", "0 modifiers?", "0 keys?", "0 clear",
                                   "0 write \"\"", "0 post C down cmd", "0 post C up", "300 read"));
  // The copied text stays on the clipboard after the capture.
  EXPECT_EQ(desktop.pasteboard(), "world");  // not restored: that is the engine's choice
}

TEST_F(MacPlatformTest, CaptureAnswersWhatWasCopiedUntrimmedAndNothingForNoSelection) {
  struct Case {
    std::string text;
    std::size_t begin, end;
    std::optional<std::string> captured;
  };
  // An empty selection yields no text, and the clipboard keeps the blank written before the copy
  // rather than "old"; a selection of spaces comes back as it is, with no trimming.
  const Case cases[] = {
      {"abc", 3, 3, std::nullopt},
      {"a   b", 1, 4, "   "},
      {"line one\nline two\n", 0, 18, "line one\nline two\n"},
  };
  for (const Case& c : cases) {
    desktop.set_pasteboard("old");
    desktop.set_front_text(c.text);
    desktop.select(c.begin, c.end);
    SelectionCapture capture = run(platform.capture_selection(kAfterRelease));
    EXPECT_EQ(capture.text, c.captured) << quoted(c.text);
    EXPECT_EQ(capture.method, "Copy keystroke");
    EXPECT_EQ(desktop.pasteboard(), c.captured.value_or("")) << quoted(c.text);
  }
}

TEST_F(MacPlatformTest, CaptureSendsTheCopyOnlyAfterTheHotkeyModifiersAreReleased) {
  desktop.set_front_text("pick me");
  desktop.select(0, 7);
  desktop.hold_modifiers(os::flag::kControl | os::flag::kOption);
  std::optional<SelectionCapture> capture;
  rt->spawn(store(platform.capture_selection(kAfterRelease), capture));
  // Within 100 ms the modifiers are still held, so no key may have been posted yet.
  rt->run_for(100ms);
  EXPECT_THAT(calls_starting("post"), IsEmpty());
  desktop.hold_modifiers(0);
  rt->run_until_idle();
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->text, "pick me");
  // Release after 100 ms is seen by the check at 150; the copy goes out at 150 and the read
  // follows 300 ms later, at 450.
  EXPECT_THAT(steps(),
              ElementsAre("0 copy chord?", "0 modifiers?", "50 modifiers?", "100 modifiers?",
                          "150 modifiers?", "150 keys?", "150 clear", "150 write \"\"",
                          "150 post C down cmd", "150 post C up", "450 read"));
}

// Keys still down when the copy would go out: the chord would reach the hotkey's grab, or
// carry the held modifiers, so the selection is read without keys. Likewise in a terminal
// that has no copy key. The clipboard is then left as it was.
TEST_F(MacPlatformTest, CaptureReadsTheSelectionWithoutKeysWhileKeysAreHeldOrNoCopyKeyExists) {
  struct Case {
    const char* name;
    CaptureTiming timing;
    bool takes_chord;
    os::EventFlags modifiers;
    bool key;     // a hotkey's own key, held after its modifiers came up
    bool copied;  // by the chord; else read without keys
    long done_at;
  };
  // Worked cases: modifiers held throughout use the whole 1500 ms wait, then read without keys; a
  // held key alone reads at once; AtOnce skips the modifier wait; a window with no copy key reads
  // at 0 whatever is held.
  const Case cases[] = {
      {"released", kAfterRelease, true, 0, false, true, 300},
      {"modifiers held throughout", kAfterRelease, true, os::flag::kOption, false, false, 1500},
      {"only the hotkey's key held", kAfterRelease, true, 0, true, false, 0},
      {"voice start, keys held", CaptureTiming::AtOnce, true,
       os::flag::kControl | os::flag::kOption, true, false, 0},
      {"voice start, nothing held", CaptureTiming::AtOnce, true, 0, false, true, 300},
      {"no copy key", kAfterRelease, false, os::flag::kControl, false, false, 0},
      {"no copy key, voice start", CaptureTiming::AtOnce, false, 0, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.set_pasteboard("the user's text");
    desktop.set_front_text("pick me");
    desktop.select(0, 7);
    desktop.set_front_takes_copy_chord(c.takes_chord);
    desktop.hold_modifiers(c.modifiers);
    desktop.hold_key(c.key);
    // The log and the clock carry over between cases, so each case takes its own start time and
    // log position.
    const auto begin = rt->now();
    const std::size_t first_call = desktop.calls().size();
    std::optional<SelectionCapture> capture;
    rt->spawn(store(platform.capture_selection(c.timing), capture));
    rt->run_until_idle();
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->text, "pick me");
    EXPECT_EQ(capture->method, "Copy keystroke");
    // Elapsed virtual milliseconds for this case alone, compared with done_at.
    EXPECT_EQ((rt->now() - begin) / 1ms, c.done_at);
    const std::vector<std::string> made = steps(first_call, begin);
    const bool posted =
        std::any_of(made.begin(), made.end(), [](auto& s) { return s.find("post") != s.npos; });
    EXPECT_EQ(posted, c.copied);
    // A posted copy leaves the selection on the clipboard; reading without keys leaves the text
    // that was there before.
    EXPECT_EQ(desktop.pasteboard(), c.copied ? "pick me" : "the user's text");
    if (c.timing == CaptureTiming::AtOnce) {
      // AtOnce never checks the modifiers, held or not.
      EXPECT_THAT(made, ::testing::Not(::testing::Contains(::testing::HasSubstr("modifiers?"))));
    }
  }
}

// Without keys only the front application's own selection counts: another application that
// selected last holds X11's PRIMARY, and its text is not what the user means here.
TEST_F(MacPlatformTest, WithoutKeysOnlyTheFrontApplicationsSelectionIsText) {
  struct Case {
    const char* name;
    std::size_t selected;  // bytes selected in front
    bool elsewhere;        // another application selected after
    std::optional<std::string> captured;
  };
  // Another application selecting after the front one makes the result empty, even when the front
  // window still has four bytes selected.
  const Case cases[] = {
      {"the front's", 4, false, "pick"},
      {"nothing selected", 0, false, std::nullopt},
      {"another application's, nothing in front", 0, true, std::nullopt},
      {"another application's, after the front's", 4, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.set_front_text("pick me");
    desktop.select(0, c.selected);
    if (c.elsewhere) desktop.select_in_other_application();
    // A held key sends every case down the path without keys, as the previous test shows.
    desktop.hold_key(true);
    SelectionCapture capture = run(platform.capture_selection(CaptureTiming::AtOnce));
    EXPECT_EQ(capture.text, c.captured);
    EXPECT_EQ(capture.method, "Copy keystroke");
    // The log is not reset between cases, so this also proves that no earlier case in the loop
    // posted a key.
    EXPECT_THAT(calls_starting("post"), IsEmpty());
  }
}

TEST_F(MacPlatformTest, CapsLockAloneDoesNotDelayTheCapture) {
  desktop.hold_modifiers(os::flag::kCapsLock);
  run(platform.capture_selection(kAfterRelease));
  // Caps lock alone costs a single check and no wait: the copy goes at 0 and the read is at 300.
  EXPECT_THAT(calls_starting("modifiers?").size(), 1u);
  EXPECT_THAT(steps().back(), "300 read");
}

TEST_F(MacPlatformTest, SelectedTextIsNeverReadDirectlyAndTrustComesFromTheDesktop) {
  // No direct read of the selection is offered; accessibility trust is whatever the desktop
  // reports, and follows it when it changes.
  EXPECT_EQ(platform.read_selected_text(), std::nullopt);
  EXPECT_TRUE(platform.is_accessibility_trusted());
  desktop.set_trusted(false);
  EXPECT_FALSE(platform.is_accessibility_trusted());
}

// --- Clipboard save, restore and write ------------------------------------------------------

// Every form comes back, not the text alone: an image or rich text is the user's as much.
TEST_F(MacPlatformTest, RestorePutsBackEveryFormOfTheSavedClipboard) {
  // Built with an explicit length so the embedded zero byte stays part of the data.
  const os::PasteboardForm png{"image/png", std::string("\x89PNG\r\n\x1a\n\0\x01", 10), {}, 8};
  const os::PasteboardForm html{"text/html", "<b>bold</b>", {}, 8};
  const os::PasteboardForm uris{"text/uri-list", "file:///home/user/a.txt\r\n", {}, 8};
  struct Case {
    std::string name;
    std::optional<std::string> text;
    std::vector<os::PasteboardForm> forms;
    std::optional<std::string> text_after;  // the reply stays when nothing was there
  };
  // Worked cases: any saved text and every extra form come back; with neither text nor forms
  // saved, restore leaves the "reply" written in between, and with forms but no text, the text is
  // absent again.
  const Case cases[] = {
      {"text", "saved text", {}, "saved text"},
      {"empty text", "", {}, ""},
      {"image only", std::nullopt, {png}, std::nullopt},
      {"rich text only", std::nullopt, {html}, std::nullopt},
      {"rich text and text", "bold", {html}, "bold"},
      {"image, text and files", "a.txt", {png, uris}, "a.txt"},
      {"nothing", std::nullopt, {}, "reply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.set_pasteboard(c.text);
    desktop.set_pasteboard_forms(c.forms);
    run_void(platform.save_clipboard());
    run_void(platform.set_clipboard("reply"));
    run_void(platform.restore_clipboard());
    EXPECT_EQ(desktop.pasteboard(), c.text_after);
    EXPECT_EQ(desktop.pasteboard_forms(), c.forms);
  }
}

TEST_F(MacPlatformTest, RestoreForgetsTheTextSoASecondRestoreDoesNothing) {
  desktop.set_pasteboard("first");
  run_void(platform.save_clipboard());
  desktop.set_pasteboard("second");
  // A second save replaces the first, so the restore below puts back "second" rather than "first".
  run_void(platform.save_clipboard());
  desktop.set_pasteboard("work");
  run_void(platform.restore_clipboard());
  EXPECT_EQ(desktop.pasteboard(), "second");
  desktop.set_pasteboard("later");
  // The first restore forgot the saved text, so this one leaves "later" in place and logs no
  // second restore call.
  run_void(platform.restore_clipboard());
  EXPECT_EQ(desktop.pasteboard(), "later");
  EXPECT_THAT(calls_starting("restore"), ElementsAre("restore \"second\""));
}

TEST_F(MacPlatformTest, RestoreWithoutASaveTouchesNothing) {
  desktop.set_pasteboard("kept");
  run_void(platform.restore_clipboard());
  EXPECT_EQ(desktop.pasteboard(), "kept");
  // Not even a read of the clipboard is made when nothing was saved.
  EXPECT_THAT(desktop.calls(), IsEmpty());
}

// Quitting while a workflow holds the user's clipboard text and volume: the workflow never
// resumes, so the platform gives them back as it goes.
TEST_F(MacPlatformTest, APlatformEndedMidWorkflowGivesBackTheClipboardAndTheVolume) {
  struct Case {
    std::optional<std::string> saved;
    bool ducked;
    std::optional<std::string> after;
  };
  // Saved text, even empty, comes back when the platform is destroyed; with nothing saved the last
  // clipboard, "the selection", stays. The volume returns to 0.8 whether or not it was ducked.
  const Case cases[] = {{"the user's text", true, "the user's text"},
                        {"", false, ""},
                        {std::nullopt, true, "the selection"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved.value_or("(none)"));
    // A desktop of its own, so a platform can be destroyed mid-workflow without touching the
    // fixture's platform.
    os::sim::SimDesktop desk{[this] { return rt->now(); }};
    desk.add_output_device(1, 0.8f);
    desk.set_default_output_device(1);
    {
      // A percentage of 25 would lower 0.8 to 0.2; the inner scope ends here, so the destructor
      // has run before the checks below.
      MacPlatform cut_short{*rt, desk, [] { return 25; }};
      desk.set_pasteboard(c.saved);
      run_void(cut_short.save_clipboard());
      if (c.ducked) cut_short.duck_volume();
      desk.set_pasteboard("the selection");
    }
    EXPECT_EQ(desk.pasteboard(), c.after);
    EXPECT_EQ(desk.volume_of(1), 0.8f);
  }
}

TEST_F(MacPlatformTest, SetClipboardReplacesTheContents) {
  run_void(platform.set_clipboard("new text"));
  EXPECT_EQ(desktop.pasteboard(), "new text");
  // Replacing the contents is a clear followed by a write, with no wait between them.
  EXPECT_THAT(steps(), ElementsAre("0 clear", "0 write \"new text\""));
}

// --- Paste ------------------------------------------------------------------------------

TEST_F(MacPlatformTest, PasteWritesWaits100msPastesAndWaits300ms) {
  desktop.set_front_text("Reply: ");
  // 400 ms: 100 ms between the write and the paste chord, then 300 ms after it. Unlike the
  // capture, the paste checks modifiers and keys before asking about the chord.
  EXPECT_EQ(run_void(platform.paste_text("the answer")), 400);
  EXPECT_THAT(steps(),
              ElementsAre("0 modifiers?", "0 keys?", "0 copy chord?", "0 clear",
                          "0 write \"the answer\"", "100 post V down cmd", "100 post V up"));
  EXPECT_EQ(desktop.front_text(), "Reply: the answer");
  EXPECT_EQ(desktop.pasteboard(), "the answer");
}

TEST_F(MacPlatformTest, PastingTheEmptyTextStillSendsCommandV) {
  // An empty reply is written and pasted like any other, with the same 400 ms.
  EXPECT_EQ(run_void(platform.paste_text("")), 400);
  EXPECT_THAT(calls_starting("write"), ElementsAre("write \"\""));
  EXPECT_THAT(calls_starting("post"), ElementsAre("post V down cmd", "post V up"));
}

TEST_F(MacPlatformTest, PasteWaitsForTheHeldOptionKey) {
  desktop.hold_modifiers(os::flag::kOption);
  std::optional<runtime::Clock::time_point> done;
  rt->spawn(finish(platform.paste_text("x"), *rt, done));
  rt->run_for(500ms);
  EXPECT_THAT(calls_starting("write"), IsEmpty());
  desktop.hold_modifiers(0);
  rt->run_until_idle();
  ASSERT_TRUE(done);
  // Option is released after 500 ms, seen by the check at 550; the write and paste then take the
  // usual 400 ms, ending at 950.
  EXPECT_EQ(ms(*done), 550 + 400);
  EXPECT_EQ(desktop.front_text(), "x");
}

// A hotkey held for seconds: its grab would take the paste chord, so the paste waits past
// the modifier wait for the keys to come up, and a key that never does holds it up to 10 s.
TEST_F(MacPlatformTest, PasteWaitsForAHotkeyHeldPastTheModifierWait) {
  // A hotkey released at 3000 ms gets its paste at about 3000; one never released holds the paste
  // until about 10000. Each then adds the 400 ms of the paste itself.
  const std::pair<std::optional<long>, long> cases[] = {{3000, 3000}, {std::nullopt, 10000}};
  for (auto [released_at, pasted_at] : cases) {
    SCOPED_TRACE(released_at.value_or(-1));
    desktop.set_front_text("");
    desktop.hold_modifiers(os::flag::kControl | os::flag::kOption);
    desktop.hold_key(true);
    const auto begin = rt->now();
    std::optional<runtime::Clock::time_point> done;
    rt->spawn(finish(platform.paste_text("reply"), *rt, done));
    if (released_at) {
      rt->run_for(std::chrono::milliseconds(*released_at));
      EXPECT_THAT(calls_starting("write"), IsEmpty());
      desktop.hold_modifiers(0);
      desktop.hold_key(false);
    }
    rt->run_until_idle();
    ASSERT_TRUE(done);
    // The 50 ms tolerance covers the interval between checks, so the release is seen up to one
    // check late.
    EXPECT_NEAR((*done - begin) / 1ms, pasted_at + 400, 50);
    // Released after each case so the next starts with nothing held.
    desktop.hold_modifiers(0);
    desktop.hold_key(false);
    if (released_at) {
      EXPECT_EQ(desktop.front_text(), "reply");
    }
  }
}

// A window without a paste key (xterm) would swallow the chord and the reply with it: the
// reply stays on the clipboard and as the selection, and the clipboard saved before gives way
// to it, so the workflow's restore leaves it there.
TEST_F(MacPlatformTest, WhereTheWindowTakesNoPasteKeyTheReplyIsLeftOnTheClipboardAndSelection) {
  // Both paste_text and paste_line_by_line fail the same way: nothing is posted, the error carries
  // the whole reply, and the reply is both the clipboard and the offered selection.
  for (bool line_by_line : {false, true}) {
    SCOPED_TRACE(line_by_line ? "line by line" : "whole");
    desktop.set_front_text("$ ");
    // The same desktop flag covers the paste chord, so the window here takes neither copy nor
    // paste.
    desktop.set_front_takes_copy_chord(false);
    desktop.set_pasteboard("the user's text");
    run_void(platform.save_clipboard());
    const PasteResult pasted = run(line_by_line ? platform.paste_line_by_line("one\ntwo")
                                                : platform.paste_text("one\ntwo"));
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error().text, "one\ntwo");
    EXPECT_THAT(calls_starting("post"), IsEmpty());
    EXPECT_EQ(desktop.front_text(), "$ ");
    EXPECT_EQ(desktop.pasteboard(), "one\ntwo");
    EXPECT_EQ(desktop.offered_selection(), "one\ntwo");
    // The restore leaves the reply in place of the user's saved text.
    run_void(platform.restore_clipboard());
    EXPECT_EQ(desktop.pasteboard(), "one\ntwo");
  }
  desktop.set_front_takes_copy_chord(true);
  // With the chord taken again, the next paste succeeds.
  EXPECT_TRUE(run(platform.paste_text("pasted")));
}

TEST_F(MacPlatformTest, LineByLinePastesEachPieceWithItsLineFeed) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  // Text is split just after each line feed, so a trailing line feed leaves an empty last piece,
  // "\r\n" stays with its line, and empty text is one empty piece.
  const Case cases[] = {
      {"one\ntwo", {"one\n", "two"}},
      {"one\ntwo\n", {"one\n", "two\n", ""}},
      {"one\r\ntwo\r\n", {"one\r\n", "two\r\n", ""}},
      {"\n\n", {"\n", "\n", ""}},
      {"", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(quoted(c.text));
    desktop.set_front_text("");
    const auto begin = rt->now();
    const std::size_t first_call = desktop.calls().size();
    // 30 ms per piece plus 300 at the end: "one\ntwo" has two pieces, so 360 ms.
    EXPECT_EQ(run_void(platform.paste_line_by_line(c.text)) - ms(begin),
              long(30 * c.pieces.size() + 300));

    // Piece i is cleared and written at 30*i ms and posted, then checked for being taken, at
    // 30*(i+1), the same millisecond at which the next piece is written.
    std::vector<std::string> expected = {"0 modifiers?", "0 keys?", "0 copy chord?"};
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const std::string at = std::to_string(30 * i) + " ";
      const std::string pasted_at = std::to_string(30 * (i + 1)) + " ";
      expected.insert(expected.end(),
                      {at + "clear", at + "write " + quoted(c.pieces[i]),
                       pasted_at + "post V down cmd", pasted_at + "post V up", pasted_at + "taken?"});
    }
    EXPECT_THAT(steps(first_call, begin), ElementsAreArray(expected));
    EXPECT_EQ(desktop.front_text(), c.text);
    // The clipboard is left holding the last piece pasted.
    EXPECT_EQ(desktop.pasteboard(), c.pieces.back());
  }
}

// An application that stops taking the pastes (hung, or too loaded to answer in time): the
// paste ends at the first line it did not take, and that line and the rest wait on the
// clipboard and as the selection for the user, in place of the clipboard saved before.
TEST_F(MacPlatformTest, LineByLineStopsAtTheFirstLineNotTakenAndLeavesTheRest) {
  struct Case {
    int taken;
    std::string front_text;
    std::string rest;
  };
  // take_pastes(n) lets n pastes in; the next is posted and refused, so posts number taken + 1.
  // With 1 taken, "one\n" goes in and "two\n\nfour" is left.
  const Case cases[] = {
      {0, "", "one\ntwo\n\nfour"},
      {1, "one\n", "two\n\nfour"},
      {2, "one\ntwo\n", "\nfour"},
      {3, "one\ntwo\n\n", "four"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taken);
    desktop.set_front_text("");
    desktop.set_pasteboard("the user's text");
    run_void(platform.save_clipboard());
    desktop.take_pastes(c.taken);
    const std::size_t first_call = desktop.calls().size();
    const PasteResult pasted = run(platform.paste_line_by_line("one\ntwo\n\nfour"));
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error().text, c.rest);
    EXPECT_EQ(desktop.front_text(), c.front_text);
    // No line goes in after the one that was not taken.
    std::vector<std::string> posts;
    for (const std::string& step : steps(first_call)) {
      if (step.ends_with("post V down cmd")) posts.push_back(step);
    }
    EXPECT_EQ(posts.size(), std::size_t(c.taken + 1));
    EXPECT_EQ(desktop.pasteboard(), c.rest);
    EXPECT_EQ(desktop.offered_selection(), c.rest);
    run_void(platform.restore_clipboard());
    EXPECT_EQ(desktop.pasteboard(), c.rest);
  }
  // Taking every paste again: the whole text goes in line by line.
  desktop.take_pastes(std::nullopt);
  desktop.set_front_text("");
  EXPECT_TRUE(run(platform.paste_line_by_line("one\ntwo\n\nfour")));
  EXPECT_EQ(desktop.front_text(), "one\ntwo\n\nfour");
}

// --- Output volume ----------------------------------------------------------------------

class DuckTest : public MacPlatformTest {
 protected:
  // Device 1 at 0.8 is the default; device 2 at 0.5 lets a test switch the default between a duck
  // and a restore.
  void SetUp() override {
    desktop.add_output_device(1, 0.8f);
    desktop.add_output_device(2, 0.5f);
    desktop.set_default_output_device(1);
  }
  // The volume is set on a thread of its own; each step waits until it has been tried.
  void duck() {
    platform.duck_volume();
    // Without this wait, the checks that follow could read the volume before the background thread
    // has tried to set it.
    platform.settle_volume();
  }
  void restore() {
    platform.restore_volume();
    platform.settle_volume();
  }
  // Every logged call, whatever its prefix; in these tests only the volume steps are expected
  // there.
  std::vector<std::string> audio_calls() const {
    std::vector<std::string> out;
    for (const auto& call : desktop.calls()) out.push_back(call.what);
    return out;
  }
};

TEST_F(DuckTest, LowersToThePercentOfTheCurrentVolumeAndRestoresIt) {
  struct Case {
    std::int32_t percent;
    float ducked;
  };
  // The ducked volume is the percentage of the current one: 25% of 0.8 is 0.2, 50% is 0.4, and 0
  // or below gives 0.
  const Case cases[] = {{25, 0.2f}, {0, 0.0f}, {-5, 0.0f}, {50, 0.4f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    duck_percent = c.percent;
    duck();
    EXPECT_FLOAT_EQ(*desktop.volume_of(1), c.ducked);
    restore();
    EXPECT_EQ(desktop.volume_of(1), 0.8f);
  }
}

TEST_F(DuckTest, OneHundredPercentOrMoreTouchesNothing) {
  for (std::int32_t percent : {100, 150}) {
    duck_percent = percent;
    duck();
    restore();
  }
  // One read of the percentage per duck, and no device query at all: at 100% or more the duck
  // stops before touching the desktop, and the restore then has nothing to do.
  EXPECT_EQ(duck_reads, 2);
  EXPECT_THAT(desktop.calls(), IsEmpty());
  EXPECT_EQ(desktop.volume_of(1), 0.8f);
}

TEST_F(DuckTest, ReadsTheDeviceThenWritesThroughTheDefaultDevice) {
  duck_percent = 25;
  duck();
  restore();
  // The duck reads the default device and its volume, then asks for the default again before
  // setting 0.2; the restore asks again before setting 0.8.
  EXPECT_THAT(audio_calls(),
              ElementsAre("default device?", "volume 1?", "default device?", "set volume 1 0.2",
                          "default device?", "set volume 1 0.8"));
}

TEST_F(DuckTest, ASecondDuckChangesNothingAndKeepsTheFirstVolume) {
  duck_percent = 50;
  duck();
  duck();
  EXPECT_EQ(desktop.volume_of(1), 0.4f);
  // The second duck sets nothing, so the restore still puts back 0.8 rather than 0.4.
  EXPECT_EQ(calls_starting("set volume").size(), 1u);
  restore();
  EXPECT_EQ(desktop.volume_of(1), 0.8f);
}

TEST_F(DuckTest, RestoreSetsTheKeptVolumeAgainAfterTheUserChangedIt) {
  duck_percent = 50;
  duck();
  desktop.set_output_volume(1, 0.9f);
  restore();
  // The restore puts back the kept 0.8 over the user's 0.9.
  EXPECT_EQ(desktop.volume_of(1), 0.8f);
}

TEST_F(DuckTest, RestoreWritesToTheDeviceThatIsDefaultThen) {
  duck_percent = 25;
  duck();
  desktop.set_default_output_device(2);
  restore();
  EXPECT_EQ(desktop.volume_of(2), 0.8f);
  // The restore goes to device 2, now the default, and leaves device 1 at its ducked 0.2.
  EXPECT_FLOAT_EQ(*desktop.volume_of(1), 0.2f);
}

TEST_F(DuckTest, NothingIsKeptWithoutAVolumeToLower) {
  struct Case {
    const char* what;
    std::optional<os::DeviceId> default_device;
    std::optional<float> volume;
  };
  // Worked cases: a volume already at 0, a device with no volume and no default device each keep
  // nothing, so neither the duck nor the restore sets any volume.
  const Case cases[] = {
      {"volume already 0", 1, 0.0f},
      {"no volume on the device", 1, std::nullopt},
      {"no default device", std::nullopt, 0.8f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case sets device 1 and the default before it ducks.
    desktop.add_output_device(1, c.volume);
    desktop.set_default_output_device(c.default_device);
    duck_percent = 25;
    duck();
    restore();
    EXPECT_EQ(desktop.volume_of(1), c.volume);
    EXPECT_THAT(calls_starting("set volume"), IsEmpty());
  }
}

// A server that does not take the volume back (here: no default output for a while) is
// asked again until it does; a duck meanwhile neither stacks nor replaces the kept volume.
TEST_F(DuckTest, AVolumeNotTakenBackIsOfferedAgainUntilItIs) {
  duck_percent = 25;
  duck();
  desktop.set_default_output_device(std::nullopt);
  // No default device, so the volume is not taken back and device 1 stays at 0.2.
  restore();
  EXPECT_FLOAT_EQ(*desktop.volume_of(1), 0.2f);
  duck();
  // The duck while 0.8 is still owed read no volume again: the log has just the first read.
  EXPECT_THAT(calls_starting("volume"), ElementsAre("volume 1?"));
  restore();
  desktop.set_default_output_device(1);
  // The retry runs on the volume thread with no settle to wait on, so the test polls in real time,
  // bounded at 10 s.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (desktop.volume_of(1) != 0.8f && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(desktop.volume_of(1), 0.8f);
}

// The server restarted while a volume was owed: its output is new, at its own volume, and
// the next recording lowers it from the kept volume.
TEST_F(DuckTest, ADuckWhileAVolumeIsOwedLowersTheOutputFromTheKeptVolume) {
  duck_percent = 25;
  duck();
  desktop.set_default_output_device(std::nullopt);
  restore();
  // The output comes back at 0.8; the next duck lowers it from the kept 0.8 to 0.2, and the
  // restore sets 0.8.
  desktop.add_output_device(1, 0.8f);  // the new server's output
  desktop.set_default_output_device(1);
  duck();
  EXPECT_FLOAT_EQ(*desktop.volume_of(1), 0.2f);
  restore();
  EXPECT_EQ(desktop.volume_of(1), 0.8f);
}

TEST_F(DuckTest, RestoreWithoutDuckChangesNothing) {
  restore();
  restore();
  // Restores with nothing kept make no call at all, not even a query of the default device.
  EXPECT_THAT(desktop.calls(), IsEmpty());
}

}  // namespace
}  // namespace tarnix::platform
