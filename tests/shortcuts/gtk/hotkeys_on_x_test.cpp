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
#include "other_program.h"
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
  HotkeysOnX() {
    engine = std::make_shared<workflow::WorkflowEngine>(ai, platform, host, history.sink(), *rt);
    app_ = testing::start_hotkey_shell(*rt, engine);
    EXPECT_TRUE(app_.has_value());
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
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(2ms);
    }
    return true;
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
  // Holds the modifier keys, taps the key and lets go.
  void chord(std::initializer_list<unsigned> modifiers, unsigned key) {
    for (unsigned m : modifiers) keyboard.press(m);
    keyboard.tap(key);
    for (unsigned m : modifiers) keyboard.release(m);
  }

  // A text prompt on right Control, tapped until it runs: from then on the key tap watches.
  void wait_until_the_monitor_watches(TestKeyboard& keyboard) {
    const state::Prompt probe = prompts.back();
    for (int i = 0; i < 100 && runs_of(probe) == 0; ++i) {
      keyboard.tap(kXControlR);
      pump_until([&] { return runs_of(probe) > 0; }, 100ms);
    }
    ASSERT_GT(runs_of(probe), 0) << "the modifier monitor never saw right Control";
  }

  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create(1, 1);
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

}  // namespace
}  // namespace tarnix::shortcuts
