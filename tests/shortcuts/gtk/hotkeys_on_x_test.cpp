// The prompts' hotkeys on the GTK shell and a real X server: register_hotkeys grabs the
// combinations through the GTK hotkey service and hands modifier keys to the modifier
// monitor's key tap; keys pressed through XTest reach the actions, and the engine (over fake
// ports) shows what they started. Runs under with-display.sh.

#include <functional>
#include <memory>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "app_state/app_state.h"
#include "hotkey_shell.h"
#include "os/x11/x11.h"
#include "other_program.h"
#include "platform/mac_platform.h"
#include "shell/app.h"
#include "shortcuts/register_hotkeys.h"
#include "test_keyboard.h"
#include "text_window.h"
#include "workflow/engine.h"
#include "workflow/engine_rig.h"

namespace tarnix::shortcuts {
namespace {

using namespace std::chrono_literals;
using state::HotkeyCombo;
using state::InputMode;
using tarnix::testing::TestKeyboard;
using testing::display;
using testing::OtherProgram;

// Virtual key codes of the stored combinations, and the X key codes of the same keys.
constexpr std::uint32_t kKeyK = 40, kKeyT = 17, kKeyQ = 12, kKeyR = 15;
constexpr std::uint32_t kLeftShift = 56, kCapsLock = 57, kRightControl = 62;
constexpr unsigned kXKeyK = 45, kXKeyT = 28, kXKeyQ = 24, kXKeyR = 27, kXKeyA = 38;
constexpr unsigned kXControlR = 105;
// The X key that types "k" under Dvorak (the US "v").
constexpr unsigned kXDvorakK = 55;
constexpr std::uint32_t kCtrl = state::kControlFlag, kShift = state::kShiftFlag,
                        kOpt = state::kOptionFlag;

class HotkeysOnX : public ::testing::Test {
 protected:
  // `on_the_desktop`: the engine copies and pastes through the real platform on the display.
  explicit HotkeysOnX(bool on_the_desktop = false) {
    std::shared_ptr<workflow::Platform> used = platform;
    if (on_the_desktop) {
      desktop = os::x11::create({display()});
      used = std::make_shared<platform::MacPlatform>(*rt, *desktop, [] { return 100; });
    }
    engine = std::make_shared<workflow::WorkflowEngine>(ai, used, host, history.sink(), *rt);
    app_ = testing::start_hotkey_shell(*rt, engine, &recorder);
    EXPECT_TRUE(app_.has_value());
    EXPECT_TRUE(recorder->listen("stop-recording"));
    app().state<app_state::AppState>().prompts.lock()->clear();
    app().state<app_state::AppState>().settings.lock()->hold_to_record_debounce = 0;
  }
  // The tasks still running use the managed state: the runtime ends first, as in the program.
  ~HotkeysOnX() override {
    rt->shutdown();
    app().shutdown();
  }

  const shell::App& app() const { return *app_; }

  state::Prompt& add(InputMode mode, std::optional<HotkeyCombo> hotkey,
                     std::optional<HotkeyCombo> start = std::nullopt) {
    state::Prompt p = workflow::fakes::make_prompt(mode, state::OutputMode::Paste);
    p.hotkey = hotkey;
    p.voice_start_hotkey = start;
    prompts.push_back(p);
    return prompts.back();
  }
  // What setup does with the stored prompts, and again after every change of them.
  void register_prompts() {
    *app().state<app_state::AppState>().prompts.lock() = prompts;
    register_hotkeys(app(), prompts);
  }
  void set_debounce(double seconds) {
    app().state<app_state::AppState>().settings.lock()->hold_to_record_debounce = seconds;
  }
  bool is_registered(const std::string& code, std::uint32_t modifiers) {
    return app().global_hotkeys().is_registered({code, modifiers});
  }

  // Runs the main loop until `done` holds or `patience` passes; whether it held.
  bool pump_until(const std::function<bool()>& done, runtime::Duration patience = 10s) {
    return testing::pump_until(done, patience);
  }
  void pump_for(runtime::Duration d) {
    pump_until([] { return false; }, d);
  }

  // The runs of a text prompt the history shows.
  int runs_of(const state::Prompt& p) {
    int n = 0;
    for (const state::HistoryEntry& e : history.entries()) n += e.prompt_id == p.id;
    return n;
  }
  bool ran(const state::Prompt& p, int times = 1) {
    return pump_until([&] { return runs_of(p) >= times; });
  }
  int recordings() { return log.count("start_recording"); }
  int stops() { return recorder->count("stop-recording"); }
  // The text of each completion asked of the AI.
  std::vector<std::string> requests() {
    std::vector<std::string> texts;
    const std::string start = "complete(" + workflow::fakes::kSystem + " | ";
    for (const std::string& call : log.calls()) {
      if (!call.starts_with(start)) continue;
      texts.push_back(call.substr(start.size(), call.find(" | ", start.size()) - start.size()));
    }
    return texts;
  }
  int refusals() {
    return log.count(
        workflow::fakes::status_call(workflow::StatusKind::Error, "Another workflow is running"));
  }
  // Holds the modifier keys and the key for `held`, running the main loop, and lets go.
  void hold(std::initializer_list<unsigned> modifiers, unsigned key, runtime::Duration held) {
    for (unsigned m : modifiers) keyboard.press(m);
    keyboard.press(key);
    pump_for(held);
    keyboard.release(key);
    for (unsigned m : modifiers) keyboard.release(m);
  }
  // Holds the modifier keys, taps the key and lets go.
  void chord(std::initializer_list<unsigned> modifiers, unsigned key) {
    for (unsigned m : modifiers) keyboard.press(m);
    keyboard.tap(key);
    for (unsigned m : modifiers) keyboard.release(m);
  }

  // A text prompt on right Control, tapped until the engine hears of it: from then on the
  // key tap watches. Its runs are over, and forgotten by the log, when this returns.
  void wait_until_the_monitor_watches(TestKeyboard& keyboard) {
    for (int i = 0; i < 100 && log.calls().empty(); ++i) {
      keyboard.tap(kXControlR);
      pump_until([&] { return !log.calls().empty(); }, 100ms);
    }
    ASSERT_FALSE(log.calls().empty()) << "the modifier monitor never saw right Control";
    EXPECT_TRUE(pump_until([&] { return !engine->is_busy(); }));
    pump_for(300ms);
    log.clear();
  }

  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create(1, 1);
  std::unique_ptr<os::Os> desktop;
  workflow::fakes::CallLog log;
  std::shared_ptr<workflow::fakes::FakeAi> ai = std::make_shared<workflow::fakes::FakeAi>(log, *rt);
  std::shared_ptr<workflow::fakes::FakePlatform> platform =
      std::make_shared<workflow::fakes::FakePlatform>(log, *rt);
  std::shared_ptr<workflow::fakes::FakeHost> host =
      std::make_shared<workflow::fakes::FakeHost>(log);
  workflow::fakes::FakeHistory history{log};
  std::shared_ptr<workflow::WorkflowEngine> engine;
  std::vector<state::Prompt> prompts;
  TestKeyboard keyboard{display()};
  testing::RecorderWatch* recorder = nullptr;  // the recorder page's stand-in

 private:
  std::optional<shell::App> app_;
};

TEST_F(HotkeysOnX, ATextPromptRunsOnThePressOfItsCombination) {
  const state::Prompt text = add(InputMode::Text, HotkeyCombo{kKeyK, kCtrl | kShift});
  register_prompts();
  keyboard.press(TestKeyboard::kControl);
  keyboard.press(TestKeyboard::kShift);
  keyboard.press(kXKeyK);
  EXPECT_TRUE(ran(text)) << "still held: the press ran it";
  keyboard.release(kXKeyK);
  keyboard.release(TestKeyboard::kShift);
  keyboard.release(TestKeyboard::kControl);
  chord({TestKeyboard::kControl}, kXKeyK);  // without Shift: another combination
  pump_for(300ms);
  EXPECT_EQ(runs_of(text), 1);
}

// The release is seen when it comes before the hold's delay runs out: nothing records.
TEST_F(HotkeysOnX, AHoldCombinationRecordsWhileHeldAndItsReleaseCancelsATap) {
  set_debounce(0.5);
  add(InputMode::Voice, HotkeyCombo{kKeyR, kCtrl | kOpt});
  register_prompts();
  chord({TestKeyboard::kControl, TestKeyboard::kAlt}, kXKeyR);
  pump_for(1s);
  EXPECT_EQ(recordings(), 0) << "the release of a tap was missed";
  keyboard.press(TestKeyboard::kControl);
  keyboard.press(TestKeyboard::kAlt);
  keyboard.press(kXKeyR);
  EXPECT_TRUE(pump_until([&] { return recordings() == 1; }));
}

TEST_F(HotkeysOnX, UnderDvorakTheHotkeyStaysOnItsKey) {
  tarnix::testing::set_keyboard_layout(display(), "us", "dvorak");
  const state::Prompt text = add(InputMode::Text, HotkeyCombo{kKeyK, kCtrl});
  register_prompts();
  keyboard.press(TestKeyboard::kControl);
  keyboard.tap(kXDvorakK);  // types "k" here, but is not the K key
  pump_for(300ms);
  EXPECT_EQ(runs_of(text), 0);
  keyboard.tap(kXKeyK);
  EXPECT_TRUE(ran(text));
  keyboard.release(TestKeyboard::kControl);
  tarnix::testing::set_keyboard_layout(display(), "us");
}

TEST_F(HotkeysOnX, ACombinationAnotherProgramHoldsStaysWithIt) {
  OtherProgram other;
  ASSERT_TRUE(other.grab(kXKeyT, OtherProgram::kControl | OtherProgram::kAlt));
  const state::Prompt taken = add(InputMode::Text, HotkeyCombo{kKeyT, kCtrl | kOpt});
  const state::Prompt free = add(InputMode::Text, HotkeyCombo{kKeyQ, kCtrl | kOpt});
  register_prompts();
  EXPECT_FALSE(is_registered("KeyT", shell::Shortcut::kControl | shell::Shortcut::kAlt));
  EXPECT_TRUE(is_registered("KeyQ", shell::Shortcut::kControl | shell::Shortcut::kAlt));
  chord({TestKeyboard::kControl, TestKeyboard::kAlt}, kXKeyT);
  EXPECT_TRUE(other.key_pressed(5s));
  chord({TestKeyboard::kControl, TestKeyboard::kAlt}, kXKeyQ);
  EXPECT_TRUE(ran(free));
  EXPECT_EQ(runs_of(taken), 0);
}

TEST_F(HotkeysOnX, AChangedPromptListLeavesNoStaleGrab) {
  state::Prompt& text = add(InputMode::Text, HotkeyCombo{kKeyT, kCtrl});
  register_prompts();
  ASSERT_TRUE(is_registered("KeyT", shell::Shortcut::kControl));
  text.hotkey = HotkeyCombo{kKeyQ, kCtrl};
  register_prompts();
  // Ours no more: another program can take it, and its key goes there.
  OtherProgram other;
  EXPECT_TRUE(other.grab(kXKeyT, OtherProgram::kControl));
  chord({TestKeyboard::kControl}, kXKeyT);
  EXPECT_TRUE(other.key_pressed(5s));
  chord({TestKeyboard::kControl}, kXKeyQ);
  EXPECT_TRUE(ran(text));
  EXPECT_EQ(runs_of(text), 1);
}

// Modifier keys alone, through the key tap: a text prompt on Shift runs when Shift is let
// go, and the field with the focus still types its capital.
TEST_F(HotkeysOnX, ShiftAloneActsOnItsReleaseAndStillTypes) {
  tarnix::testing::TextWindow window(display());
  const state::Prompt text = add(InputMode::Text, HotkeyCombo{kLeftShift, 0});
  add(InputMode::Text, HotkeyCombo{kRightControl, 0});
  register_prompts();
  wait_until_the_monitor_watches(keyboard);
  keyboard.press(TestKeyboard::kShift);
  keyboard.tap(kXKeyA);
  EXPECT_EQ(window.wait_for_text([](const std::string& t) { return !t.empty(); }), "A");
  pump_for(200ms);
  EXPECT_EQ(runs_of(text), 0) << "a text prompt on a modifier key waits for the release";
  keyboard.release(TestKeyboard::kShift);
  EXPECT_TRUE(ran(text));
}

// While a window of ours takes the keys, no hotkey runs: the combinations are let go, so
// another program could take them, and the modifier keys alone are ignored. Saving the
// prompts meanwhile registers into the pause; its end brings every hotkey back.
TEST_F(HotkeysOnX, PausedHotkeysRunNothingAndComeBackAfterARegistrationMeanwhile) {
  const state::Prompt combo = add(InputMode::Text, HotkeyCombo{kKeyK, kCtrl | kShift});
  const state::Prompt alone = add(InputMode::Text, HotkeyCombo{kRightControl, 0});
  register_prompts();
  wait_until_the_monitor_watches(keyboard);
  const int alone_runs = runs_of(alone);
  const auto press_both = [&] {
    chord({TestKeyboard::kControl, TestKeyboard::kShift}, kXKeyK);
    keyboard.tap(kXControlR);
    pump_for(300ms);
  };
  pause_hotkeys(app(), true);
  for (const char* step : {"paused", "registered again while paused"}) {
    {
      OtherProgram other;
      EXPECT_TRUE(other.grab(kXKeyK, OtherProgram::kControl | OtherProgram::kShift)) << step;
    }
    press_both();
    EXPECT_EQ(runs_of(combo), 0) << step;
    EXPECT_EQ(runs_of(alone), alone_runs) << step;
    register_prompts();
  }
  EXPECT_TRUE(is_registered("KeyK", shell::Shortcut::kControl | shell::Shortcut::kShift));
  pause_hotkeys(app(), false);
  chord({TestKeyboard::kControl, TestKeyboard::kShift}, kXKeyK);
  EXPECT_TRUE(ran(combo));
  EXPECT_TRUE(pump_until([&] { return !engine->is_busy(); }));
  keyboard.tap(kXControlR);
  EXPECT_TRUE(ran(alone, alone_runs + 1));
}

// Right Option is the right Alt key, also where the layout makes it AltGr.
TEST_F(HotkeysOnX, RightOptionRunsItsPromptUnderEveryLayout) {
  constexpr std::uint32_t kRightOption = 61;
  constexpr unsigned kXAltR = 108;
  const state::Prompt text = add(InputMode::Text, HotkeyCombo{kRightOption, 0});
  add(InputMode::Text, HotkeyCombo{kRightControl, 0});
  register_prompts();
  wait_until_the_monitor_watches(keyboard);
  int runs = 0;
  for (auto [layout, variant] : {std::pair{"de", ""}, {"us", "dvorak"}, {"us", ""}}) {
    tarnix::testing::set_keyboard_layout(display(), layout, variant);
    // The monitor reads the keyboard again once the change reaches it: a tap before that
    // runs nothing, and is made again once a tap has had time to run (seconds on a busy
    // machine, where a shorter wait would tap twice).
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (runs_of(text) == runs && std::chrono::steady_clock::now() < until) {
      keyboard.tap(kXAltR);
      pump_until([&] { return runs_of(text) > runs; }, 2s);
    }
    EXPECT_EQ(runs_of(text), ++runs) << "right Alt under " << layout << " " << variant;
  }
}

// Caps Lock's on is its press and its off its release: a hold on it records while it is on,
// and turning it off before the delay cancels the start.
TEST_F(HotkeysOnX, CapsLockOnAndOffArePressAndRelease) {
  set_debounce(0.5);
  add(InputMode::Voice, HotkeyCombo{kCapsLock, 0});
  add(InputMode::Text, HotkeyCombo{kRightControl, 0});
  register_prompts();
  wait_until_the_monitor_watches(keyboard);
  keyboard.tap(TestKeyboard::kCapsLock);
  keyboard.tap(TestKeyboard::kCapsLock);
  pump_for(1s);
  EXPECT_EQ(recordings(), 0) << "Caps Lock off was missed";
  keyboard.tap(TestKeyboard::kCapsLock);
  EXPECT_TRUE(pump_until([&] { return recordings() == 1; }));
  keyboard.tap(TestKeyboard::kCapsLock);
}

// The copy and paste chords the platform posts hold left Control down and let it go: the
// modifier monitor must not take them for the user's.
class OwnKeys : public HotkeysOnX {
 protected:
  OwnKeys() : HotkeysOnX(true) { window.set_text("teh text"); }
  void select_all() { window.select(0, 8); }
  tarnix::testing::TextWindow window{display()};
};

constexpr std::uint32_t kLeftControl = 59;

TEST_F(OwnKeys, ASmartVoiceToggleOnLeftControlIsNotStoppedByItsOwnCopy) {
  add(InputMode::SmartVoice, std::nullopt, HotkeyCombo{kLeftControl, 0});
  add(InputMode::Text, HotkeyCombo{kRightControl, 0});
  register_prompts();
  wait_until_the_monitor_watches(keyboard);
  select_all();
  keyboard.tap(TestKeyboard::kControl);
  EXPECT_TRUE(pump_until([&] { return recordings() == 1; }));
  pump_for(1500ms);  // the copy chord and its wait are over
  EXPECT_EQ(stops(), 0);
  keyboard.tap(TestKeyboard::kControl);
  EXPECT_TRUE(pump_until([&] { return stops() == 1; }));
  pump_for(300ms);
  EXPECT_EQ(recordings(), 1);
  EXPECT_EQ(stops(), 1);
}

TEST_F(OwnKeys, ATextPromptOnLeftControlRunsOnceForOneTap) {
  const state::Prompt text = add(InputMode::Text, HotkeyCombo{kLeftControl, 0});
  add(InputMode::Text, HotkeyCombo{kRightControl, 0});
  register_prompts();
  wait_until_the_monitor_watches(keyboard);
  select_all();
  keyboard.tap(TestKeyboard::kControl);
  EXPECT_TRUE(ran(text));
  EXPECT_EQ(window.wait_for_text([](const std::string& t) { return t == "the reply"; }),
            "the reply");
  pump_for(1500ms);  // the paste chord is over too
  EXPECT_EQ(runs_of(text), 1);
  EXPECT_EQ(requests(), (std::vector<std::string>{"teh text"}));
  EXPECT_EQ(refusals(), 0);
}

// A keyboard grab of the program's own (a menu it opens) takes the release of a held hotkey:
// the key is up all the same, and its next press runs the prompt again.
TEST_F(HotkeysOnX, AReleaseTakenByAGrabOfOurOwnStillEndsThePress) {
  const state::Prompt text = add(InputMode::Text, HotkeyCombo{kKeyT, kCtrl | kOpt});
  register_prompts();
  keyboard.press(TestKeyboard::kControl);
  keyboard.press(TestKeyboard::kAlt);
  keyboard.press(kXKeyT);
  ASSERT_TRUE(ran(text));
  {
    testing::OwnKeyboardGrab menu;
    ASSERT_TRUE(menu.taken());
    keyboard.release(kXKeyT);
    keyboard.release(TestKeyboard::kAlt);
    keyboard.release(TestKeyboard::kControl);
    pump_for(200ms);
  }
  chord({TestKeyboard::kControl, TestKeyboard::kAlt}, kXKeyT);
  EXPECT_TRUE(ran(text, 2));
}

// A key held past the server's auto-repeat delay, which sends it again and again as presses
// with no release between them: still one press and one release.
class HeldPastRepeat : public HotkeysOnX, public ::testing::WithParamInterface<runtime::Duration> {
 protected:
  HeldPastRepeat() {
    tarnix::testing::SpawnOptions options;
    options.env = {{"DISPLAY", display()}};
    EXPECT_EQ(tarnix::testing::run_command({"xset", "r", "on"}, options).status, 0);
    EXPECT_EQ(tarnix::testing::run_command({"xset", "r", "rate", "250", "30"}, options).status, 0);
  }
  const runtime::Duration held = GetParam();
};

TEST_P(HeldPastRepeat, AToggleStartsOnceAndTheNextPressStopsOnce) {
  add(InputMode::Voice, std::nullopt, HotkeyCombo{kKeyR, kCtrl | kOpt});
  register_prompts();
  hold({TestKeyboard::kControl, TestKeyboard::kAlt}, kXKeyR, held);
  pump_for(300ms);
  EXPECT_EQ(recordings(), 1);
  EXPECT_EQ(stops(), 0);
  hold({TestKeyboard::kControl, TestKeyboard::kAlt}, kXKeyR, held);
  pump_for(300ms);
  EXPECT_EQ(recordings(), 1);
  EXPECT_EQ(stops(), 1);
}

TEST_P(HeldPastRepeat, ATextPromptRunsOnce) {
  const state::Prompt text = add(InputMode::Text, HotkeyCombo{kKeyT, kCtrl | kOpt});
  register_prompts();
  hold({TestKeyboard::kControl, TestKeyboard::kAlt}, kXKeyT, held);
  EXPECT_TRUE(ran(text));
  pump_for(300ms);
  EXPECT_EQ(runs_of(text), 1);
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(refusals(), 0);
}

TEST_P(HeldPastRepeat, AHoldStartsOnceAndItsReleaseStops) {
  set_debounce(0.15);  // the default: every repeat within it would put the start off again
  add(InputMode::Voice, HotkeyCombo{kKeyR, kCtrl | kOpt});
  register_prompts();
  hold({TestKeyboard::kControl, TestKeyboard::kAlt}, kXKeyR, held);
  EXPECT_TRUE(pump_until([&] { return stops() > 0; }, 3s));
  pump_for(300ms);
  EXPECT_EQ(recordings(), 1);
  EXPECT_EQ(stops(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    ForSeconds, HeldPastRepeat, ::testing::Values(1500ms, 3000ms), [](const auto& info) {
      using std::chrono::milliseconds;
      return std::to_string(std::chrono::duration_cast<milliseconds>(info.param).count()) + "ms";
    });

}  // namespace
}  // namespace tarnix::shortcuts
