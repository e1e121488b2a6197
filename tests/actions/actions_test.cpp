/*
 * Drives the hotkey, menu and recorder actions through ActionsRig on virtual time and checks what
 * reaches the fake engine ports, the overlay page and the voice session. Hold tests replay a
 * script of presses and releases against a debounce delay; capture tests slow the fake selection
 * capture so a release lands before recording begins. Lifecycle tests cover a busy engine, unknown
 * ids, cancels, silent recorders and stale watches, and the recorder tests put a scripted native
 * recorder in place to check when the page recorder is used instead.
 */
#include "actions/actions.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "actions/debounce.h"
#include "actions/menu_prompt.h"
#include "actions/recorder_watch.h"
#include "actions/voice_recorder.h"
#include "actions_rig.h"

namespace tarnix::actions {
namespace {

using namespace std::chrono_literals;
using testing::ActionsRig;
using Events = std::vector<std::string>;

// Hold-to-record: a script of presses (of prompt A or B), releases and waits, with what the
// recorder and the session show at the end.
struct HoldCase {
  std::string name;
  double debounce;
  std::string script;   // "a" press A, "b" press B, "r" release, "." 50 ms pass
  int starts;           // recordings the engine started
  Events events;        // "stop-recording" sent
  std::string session;  // the session's prompt name, "" for none
};

class Hold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(Hold, DebouncesPressesAndStopsOnRelease) {
  const HoldCase& c = GetParam();
  ActionsRig rig;
  rig.set_debounce(c.debounce);
  const state::Prompt a = rig.add_prompt(state::InputMode::Voice, "A");
  const state::Prompt b = rig.add_prompt(state::InputMode::Voice, "B");
  for (char step : c.script) {
    if (step == 'a') hold_press(rig.app(), a.id);
    if (step == 'b') hold_press(rig.app(), b.id);
    if (step == 'r') hold_release(rig.app());
    // Every step runs posted work, but only '.' lets time pass, so "a....r" holds A for 200 ms
    // while "a..r" holds it for 100 ms.
    rig.run_for(step == '.' ? 50ms : 0ms);
  }
  // Long after any delay, within the time a silent recorder is given (this one never answers).
  rig.run_for(kRecorderSilence - 1s);
  EXPECT_EQ(rig.log.count("start_recording"), c.starts);
  EXPECT_EQ(rig.recorder_events(), c.events);
  EXPECT_EQ(rig.session() ? rig.session()->name : "", c.session);
}

const Events kStop = {"stop-recording"};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// With a 0.15 s delay, "a..r" releases at 100 ms, before the delay ends, and starts nothing;
// "a....r" releases at 200 ms and stops the started take; in "a..b..." B's press at 100 ms
// replaces A's wait, so only B starts. Negative, NaN and huge delays probe how the delay is
// bounded.
INSTANTIATE_TEST_SUITE_P(
    Actions, Hold,
    ::testing::Values(
        HoldCase{"TapShorterThanTheDelaySendsNothing", 0.15, "a..r", 0, {}, ""},
        HoldCase{"HeldPastTheDelayRecordsAndStops", 0.15, "a....r", 1, kStop, "A"},
        HoldCase{"SecondPressWithinTheDelayWins", 0.15, "a..b...", 1, {}, "B"},
        HoldCase{"FirstDelayRunsOutUnusedAfterASecondPress", 0.15, "a..b.r", 0, {}, ""},
        HoldCase{"AnotherHoldKeysReleaseCancelsTheWaitingStart", 0.15, "a.b.r.....", 0, {}, ""},
        HoldCase{"DelayZeroStartsAtOnce", 0.0, "ar", 1, kStop, "A"},
        HoldCase{"NegativeDelayIsZero", -3.0, "ar", 1, kStop, "A"},
        HoldCase{"NotANumberIsZero", kNaN, "ar", 1, kStop, "A"},
        HoldCase{"ADelayBeyondAnyTimerNeverStarts", 1e300, "a..", 0, {}, ""},
        HoldCase{"ADelayBeyondAnyTimerCanStillBeReleased", 1e300, "a..r", 0, {}, ""}),
    [](const auto& info) { return info.param.name; });

// A textVoice start copies the selection before it records, and the copy waits until the
// hotkey's keys are up: the release comes while the recorder has not started yet.
class ReleaseDuringCapture : public ::testing::Test {
 protected:
  ReleaseDuringCapture() {
    rig.set_debounce(0);
    // The fake capture now takes 300 ms, and with no debounce the press starts at once, so a 50 ms
    // tap is released while the capture still runs.
    rig.platform->capture_time = 300ms;
  }
  // Pressed, and let go 50 ms later while the start captures.
  void tap() {
    hold_press(rig.app(), voice.id);
    rig.run_for(50ms);
    hold_release(rig.app());
    rig.run_for(50ms);
  }
  ActionsRig rig;
  const state::Prompt voice = rig.add_prompt(state::InputMode::TextVoice);
};

TEST_F(ReleaseDuringCapture, StopsTheRecordingOnceBegun) {
  tap();
  // At 100 ms the capture has not finished, so the recorder was never asked to start and a stop
  // would reach an idle page.
  EXPECT_EQ(rig.log.count("start_recording"), 0);
  EXPECT_TRUE(rig.recorder_events().empty()) << "no stop before the recorder was asked to start";
  // Once the capture ends the recording begins, and only then is the earlier release applied as a
  // stop.
  rig.run_for(1s);
  EXPECT_EQ(rig.log.count("start_recording"), 1);
  EXPECT_EQ(rig.recorder_events(), kStop);
  // The recorder answers with its audio, and the workflow ends.
  finish_voice_recording(rig.app(), {1, 2, 3}, "audio/mp4");
  rig.run_for(1min);
  EXPECT_FALSE(rig.engine->is_busy());
  // The volume is put back once, by the finish after its wait for the start.
  EXPECT_EQ(rig.log.count("restore_volume"), 1);
}

TEST_F(ReleaseDuringCapture, WithNothingSelectedThereIsNothingToStop) {
  // Without a selection the capture fails and the start ends with an error, so the recorder is
  // never started.
  rig.platform->selection.text.reset();
  tap();
  rig.run_for(1s);
  EXPECT_EQ(rig.log.count("start_recording"), 0);
  EXPECT_TRUE(rig.recorder_events().empty());
  EXPECT_FALSE(rig.engine->is_busy());
}

// Held again while the start still captures: the hold goes on, and its next release stops.
TEST_F(ReleaseDuringCapture, HeldAgainKeepsRecording) {
  tap();
  // The press lands before the capture ends, so the hold is live again when recording begins and
  // no stop follows.
  hold_press(rig.app(), voice.id);
  rig.run_for(1s);
  EXPECT_EQ(rig.log.count("start_recording"), 1);
  EXPECT_TRUE(rig.recorder_events().empty());
  hold_release(rig.app());
  // The release sends the stop at once, without running any posted work.
  EXPECT_EQ(rig.recorder_events(), kStop);
}

TEST(Actions, DebounceDelayStaysWithinTheTimersRange) {
  const auto now = runtime::Clock::now();
  // 0.15 s becomes 150 ms; infinite and 1e300 clamp to the distance from now to the clock's
  // largest time point, so now plus the delay cannot overflow.
  EXPECT_EQ(debounce_delay(0.15, now), 150ms);
  EXPECT_EQ(debounce_delay(-0.0, now), 0ms);
  EXPECT_EQ(debounce_delay(INFINITY, now), runtime::Clock::time_point::max() - now);
  EXPECT_EQ(debounce_delay(1e300, now), runtime::Clock::time_point::max() - now);
  EXPECT_LE(debounce_delay(9.2e9, now), runtime::Clock::time_point::max() - now);
}

TEST(Actions, ToggleOnABusyEngineOnlyStops) {
  ActionsRig rig;
  const state::Prompt voice = rig.add_prompt(state::InputMode::Voice);
  rig.engine->set_busy(true);  // a text workflow runs
  // A toggle while the engine is busy only sends stop to the page, starting nothing and leaving no
  // session.
  toggle_voice(rig.app(), voice.id);
  rig.run_for(1s);
  EXPECT_EQ(rig.recorder_events(), kStop);
  EXPECT_EQ(rig.log.count("start_recording"), 0);
  EXPECT_FALSE(rig.session());

  rig.engine->set_busy(false);
  // With the engine free the first toggle starts a recording and the second sends the stop.
  toggle_voice(rig.app(), voice.id);
  rig.run_for(1s);
  EXPECT_EQ(rig.log.count("start_recording"), 1);
  EXPECT_TRUE(rig.engine->is_busy());
  toggle_voice(rig.app(), voice.id);
  EXPECT_EQ(rig.recorder_events(), kStop);
}

TEST(Actions, AStartDuringARecordingFinishesItWithTheNewerPrompt) {
  ActionsRig rig;
  const state::Prompt first = rig.add_prompt(state::InputMode::Voice, "First");
  const state::Prompt second = rig.add_prompt(state::InputMode::Voice, "Second");
  run_prompt_by_id(rig.app(), first.id);
  rig.run_for(1s);
  // The engine refuses this second start, but the session now holds the newer prompt, which the
  // finish records.
  start_voice(rig.app(), second.id);
  rig.run_for(1s);
  EXPECT_EQ(rig.log.count("start_recording"), 1) << "the engine refuses a second start";
  // Edited meanwhile: the finish uses the copy taken at the start.
  rig.app().state<app_state::AppState>().prompts.lock()->clear();
  finish_voice_recording(rig.app(), {1, 2, 3}, "audio/mp4");
  rig.run_for(1min);
  ASSERT_EQ(rig.history.entries().size(), 1u);
  EXPECT_EQ(rig.history.entries()[0].prompt_id, second.id);
  EXPECT_FALSE(rig.session());
}

TEST(Actions, FinishWithoutASessionDoesNothing) {
  ActionsRig rig;
  rig.engine->set_busy(true);
  // With no session the finish has no prompt, so it touches no port even though the engine is
  // busy.
  finish_voice_recording(rig.app(), {1, 2, 3}, "audio/mp4");
  rig.run_for(1min);
  EXPECT_TRUE(rig.log.calls().empty()) << "no status, no sound, no request";
  EXPECT_TRUE(rig.engine->is_busy());
}

TEST(Actions, UnknownIdsAndMenuIdsDoNothing) {
  ActionsRig rig;
  const state::Uuid nobody = state::Uuid::random_v4();
  run_prompt_by_id(rig.app(), nobody);
  start_voice(rig.app(), nobody);
  toggle_voice(rig.app(), nobody);
  // Empty, malformed and non-prompt menu ids, and below a well-formed id for a prompt that does
  // not exist.
  for (const char* id : {"prompt:", "prompt:not-a-uuid", "settings", "prompt:x"}) {
    run_menu_prompt(rig.app(), id);
  }
  run_menu_prompt(rig.app(), "prompt:" + nobody.to_string());
  rig.run_for(1min);
  EXPECT_TRUE(rig.log.calls().empty());
  EXPECT_FALSE(rig.session());
}

TEST(Actions, TextPromptsRunAndMenuVoicePromptsToggle) {
  ActionsRig rig;
  const state::Prompt text = rig.add_prompt(state::InputMode::Text);
  const state::Prompt voice = rig.add_prompt(state::InputMode::Voice);
  run_prompt_by_id(rig.app(), text.id);
  rig.run_for(1min);
  EXPECT_EQ(rig.history.entries().size(), 1u);
  // The rig's prompts use Paste output, so a text run ends in a paste of the fake reply.
  EXPECT_EQ(rig.log.count("paste_text(the reply)"), 1);

  // From the menu a voice prompt toggles: the first run starts recording, the second sends stop.
  run_menu_prompt(rig.app(), "prompt:" + voice.id.to_string());
  rig.run_for(1s);
  EXPECT_EQ(rig.log.count("start_recording"), 1);
  run_menu_prompt(rig.app(), "prompt:" + voice.id.to_string());
  EXPECT_EQ(rig.recorder_events(), kStop);
}

TEST(Actions, CancelEndsTheRecordingInItsOrder) {
  ActionsRig rig;
  const state::Prompt voice = rig.add_prompt(state::InputMode::TextVoice);
  start_voice(rig.app(), voice.id);
  rig.run_for(1s);
  ASSERT_TRUE(rig.engine->is_busy());
  ASSERT_TRUE(rig.engine->pending_text());
  const std::size_t before = rig.log.calls().size();
  std::vector<std::string> seen;
  // The hooks record state at the moment of each call: when the volume is restored the session is
  // already empty, the cancel event already sent and the engine still busy.
  rig.platform->on_restore_volume = [&] {
    seen.push_back("restore_volume: session " + std::string(rig.session() ? "kept" : "empty") +
                   ", events " + std::to_string(rig.backend().delivered_events().size()) +
                   ", busy " + std::to_string(rig.engine->is_busy()));
  };
  rig.host->on_reset_overlay = [&] {
    seen.push_back("reset_overlay: busy " + std::to_string(rig.engine->is_busy()));
  };
  cancel_voice_recording(rig.app());
  EXPECT_FALSE(rig.session()) << "the session is emptied at once";
  rig.run_for(1s);
  EXPECT_EQ(rig.recorder_events(), (Events{"cancel-recording"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"restore_volume: session empty, events 1, busy 1",
                                            "reset_overlay: busy 1"}));
  EXPECT_FALSE(rig.engine->is_busy());
  EXPECT_FALSE(rig.engine->pending_text());
  const std::vector<std::string> calls = rig.log.calls();
  // Only the calls made after the cancel are compared, so the start's own calls do not count.
  EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()),
            (std::vector<std::string>{"restore_volume", "reset_overlay", "restore_clipboard"}))
      << "no sound, no status, no history; the clipboard the start saved comes back";
}

// A recorder page that stops answering (no level, no hand-over) must not leave the engine
// recording for ever; one that answers now and then keeps its recording, however long.
TEST(Actions, ARecorderThatFallsSilentHasItsRecordingCancelled) {
  struct Case {
    const char* name;
    bool answers;
    Events events;
    bool busy;
  } cases[] = {
      {"silent", false, {"cancel-recording"}, false},
      {"answering", true, {}, true},
  };
  // Each case gets its own rig, so nothing carries over between them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionsRig rig;
    const state::Prompt voice = rig.add_prompt(state::InputMode::Voice);
    start_voice(rig.app(), voice.id);
    // Twelve quarter periods span three silence periods, long enough for a silent recorder to be
    // cancelled.
    for (int i = 0; i < 12; ++i) {
      rig.run_for(kRecorderSilence / 4);
      if (c.answers) recorder_answered(rig.app());
    }
    EXPECT_EQ(rig.log.count("start_recording"), 1);
    EXPECT_EQ(rig.recorder_events(), c.events);
    EXPECT_EQ(rig.engine->is_busy(), c.busy);
    EXPECT_EQ(rig.session().has_value(), c.busy);
  }
}

// A watch left from an earlier recording never ends the next one.
TEST(Actions, AnEarlierRecordingsWatchLeavesTheNextAlone) {
  ActionsRig rig;
  const state::Prompt voice = rig.add_prompt(state::InputMode::Voice);
  start_voice(rig.app(), voice.id);
  // The first recording is cancelled halfway through its silence period, and the second starts a
  // second later.
  rig.run_for(kRecorderSilence / 2);
  cancel_voice_recording(rig.app());
  rig.run_for(1s);
  start_voice(rig.app(), voice.id);
  // At three quarters of a period into the second recording, the first recording's watch would
  // already have run out.
  rig.run_for(kRecorderSilence * 3 / 4);
  EXPECT_TRUE(rig.engine->is_busy()) << "the first recording's watch cancelled the second";
  // Now well past a full period since the second start, its own watch must have cancelled it.
  rig.run_for(kRecorderSilence / 2);
  EXPECT_FALSE(rig.engine->is_busy()) << "the second recording's own watch never fired";
}

// The recorder answers every "cancel-recording" with cancel_recording, which cancels again:
// one cancel must end after one exchange.
TEST(Actions, OneCancelIsOneExchange) {
  ActionsRig rig;
  const state::Prompt voice = rig.add_prompt(state::InputMode::Voice);
  start_voice(rig.app(), voice.id);
  rig.run_for(1s);
  int answers = 0;
  int sent = 0;
  cancel_voice_recording(rig.app());
  // The ten-round bound keeps a cancel that kept answering itself from looping for ever; each
  // delivered event is answered as the page would.
  for (int round = 0; round < 10; ++round) {
    const Events events = rig.recorder_events();
    if (events.empty()) break;
    for (const std::string& e : events) {
      EXPECT_EQ(e, "cancel-recording");
      ++sent;
      ++answers;
      cancel_voice_recording(rig.app());  // the page's cancel_recording
    }
    rig.run_for(1s);
  }
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(rig.engine->is_busy());
}

// The native recorder's part, as a stand-in: answers starts as told, hands over a fixed take.
class StandInRecorder final : public os::Recorder {
 public:
  explicit StandInRecorder(os::RecorderStart answer) : answer_(answer) {}
  // Keeps the listener so fault can reach it later, and answers with the result the case chose.
  os::RecorderStart start(os::TakeListener listener) override {
    listener_ = std::move(listener);
    return answer_;
  }
  void stop(std::function<void(os::Recording)> done) override {
    ++stops;
    // Hands over a fixed four-byte take at once, so the finish runs without waiting.
    done({{'R', 'I', 'F', 'F'}, "audio/wav"});
  }
  void cancel() override { ++cancels; }
  void fault(std::string why) { listener_.fault(std::move(why)); }

  int stops = 0;
  int cancels = 0;

 private:
  os::RecorderStart answer_;
  os::TakeListener listener_;
};

struct RecorderCase {
  std::string name;
  os::RecorderStart answer;
  bool started;
  Events events;  // to the overlay page's recorder

  friend void PrintTo(const RecorderCase& c, std::ostream* os) { *os << c.name; }
};

class RecorderChoice : public ::testing::TestWithParam<RecorderCase> {};

// A native recorder that records leaves the page alone, one without a microphone fails without it,
// and only a missing sound server falls back to the page's start-recording.
TEST_P(RecorderChoice, TheNativeRecorderFirstAndThePageOnlyWithoutASoundServer) {
  const RecorderCase& c = GetParam();
  ActionsRig rig;
  rig.app().manage_shared(
      std::make_shared<VoiceRecorder>(std::make_unique<StandInRecorder>(c.answer)));
  EXPECT_EQ(rig.start_recording_now(), c.started);
  EXPECT_EQ(rig.recorder_events(), c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RecorderChoice,
    ::testing::Values(RecorderCase{"Recording", os::RecorderStart::Recording, true, {}},
                      RecorderCase{"NoMicrophone", os::RecorderStart::NoSource, false, {}},
                      RecorderCase{
                          "NoSoundServer", os::RecorderStart::NoServer, true, {"start-recording"}}),
    [](const auto& info) { return info.param.name; });

class NativeTake : public ::testing::Test {
 protected:
  NativeTake() {
    auto native = std::make_unique<StandInRecorder>(os::RecorderStart::Recording);
    recorder = native.get();
    rig.app().manage_shared(std::make_shared<VoiceRecorder>(std::move(native)));
    // The session is set directly, so the stop below has a prompt to finish with.
    rig.app().state<VoiceSession>().set(rig.add_prompt(state::InputMode::Voice, "Note"));
    EXPECT_TRUE(rig.start_recording_now());
  }
  ActionsRig rig;
  StandInRecorder* recorder;
};

TEST_F(NativeTake, TheStopHandsTheRecordingToTheFinishAndThePageHearsNothing) {
  // The stop goes to the native recorder, which hands its take to the finish.
  emit_stop_recording(rig.app());
  rig.run_for(1s);
  EXPECT_EQ(recorder->stops, 1);
  EXPECT_FALSE(rig.session()) << "the finish took the prompt";
  emit_stop_recording(rig.app());  // nothing runs any more: the idle page is told
  EXPECT_EQ(recorder->stops, 1);
  EXPECT_EQ(rig.recorder_events(), (Events{"stop-recording"}));
}

TEST_F(NativeTake, ACancelDropsTheTakeAndAFaultAfterItChangesNothing) {
  // The cancel reaches the native recorder only, and the fault that follows finds no take left to
  // end.
  cancel_voice_recording(rig.app());
  rig.run_for(1s);
  EXPECT_EQ(recorder->cancels, 1);
  EXPECT_TRUE(rig.recorder_events().empty());
  recorder->fault("gone");
  rig.run_for(1s);
  EXPECT_FALSE(rig.session());
}

TEST_F(NativeTake, AFaultEndsTheTake) {
  // The fault ends the session before any posted work runs.
  recorder->fault("Recording stopped: the microphone is no longer available");
  EXPECT_FALSE(rig.session());
  rig.run_for(1s);
  emit_stop_recording(rig.app());
  // After the fault a stop no longer reaches the native recorder.
  EXPECT_EQ(recorder->stops, 0) << "the broken take is over";
}

}  // namespace
}  // namespace tarnix::actions
