#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "actions/actions_rig.h"
#include "shortcuts/bindings.h"
#include "shortcuts/key_table.h"
#include "shortcuts/modifier_monitor.h"
#include "shortcuts/register_hotkeys.h"

namespace tarnix::shortcuts {
namespace {

using namespace std::chrono_literals;
using shell::Shortcut;
using state::HotkeyCombo;
using state::InputMode;

constexpr std::uint32_t kCtrl = state::kControlFlag, kOpt = state::kOptionFlag;
constexpr std::uint32_t kCapsLockBit = 0x10000, kFunctionBit = 0x800000;

state::Prompt prompt(InputMode mode, std::optional<HotkeyCombo> hotkey,
                     std::optional<HotkeyCombo> start = std::nullopt,
                     std::optional<HotkeyCombo> stop = std::nullopt) {
  state::Prompt p = workflow::fakes::make_prompt(mode, state::OutputMode::Paste);
  p.hotkey = hotkey;
  p.voice_start_hotkey = start;
  p.voice_stop_hotkey = stop;
  return p;
}

TEST(KeyTable, EveryCodeMapsToItsKeyOrToNone) {
  const std::map<std::uint32_t, std::string> expected = {
      {0, "KeyA"},         {1, "KeyS"},          {2, "KeyD"},    {3, "KeyF"},
      {4, "KeyH"},         {5, "KeyG"},          {6, "KeyZ"},    {7, "KeyX"},
      {8, "KeyC"},         {9, "KeyV"},          {11, "KeyB"},   {12, "KeyQ"},
      {13, "KeyW"},        {14, "KeyE"},         {15, "KeyR"},   {16, "KeyY"},
      {17, "KeyT"},        {18, "Digit1"},       {19, "Digit2"}, {20, "Digit3"},
      {21, "Digit4"},      {22, "Digit6"},       {23, "Digit5"}, {24, "Equal"},
      {25, "Digit9"},      {26, "Digit7"},       {27, "Minus"},  {28, "Digit8"},
      {29, "Digit0"},      {30, "BracketRight"}, {31, "KeyO"},   {32, "KeyU"},
      {33, "BracketLeft"}, {34, "KeyI"},         {35, "KeyP"},   {36, "Enter"},
      {37, "KeyL"},        {38, "KeyJ"},         {39, "Quote"},  {40, "KeyK"},
      {41, "Semicolon"},   {42, "Backslash"},    {43, "Comma"},  {44, "Slash"},
      {45, "KeyN"},        {46, "KeyM"},         {47, "Period"}, {48, "Tab"},
      {49, "Space"},       {50, "Backquote"},
  };
  for (std::uint32_t code = 0; code < 300; ++code) {
    auto shortcut = hotkey_from_combo(code, 0);
    auto it = expected.find(code);
    if (it == expected.end()) {
      EXPECT_FALSE(shortcut) << code;
    } else {
      ASSERT_TRUE(shortcut) << code;
      EXPECT_EQ(shortcut->code, it->second) << code;
    }
  }
  EXPECT_FALSE(hotkey_from_combo(0xffffffff, 0));
}

TEST(KeyTable, ModifiersMapAndOtherBitsAreDropped) {
  EXPECT_EQ(hotkey_from_combo(40, kCtrl | kOpt | state::kShiftFlag | state::kCommandFlag),
            (Shortcut{"KeyK",
                      Shortcut::kAlt | Shortcut::kControl | Shortcut::kShift | Shortcut::kSuper}));
  EXPECT_EQ(hotkey_from_combo(40, kCtrl | kCapsLockBit | kFunctionBit | 0x1),
            (Shortcut{"KeyK", Shortcut::kControl}));
}

TEST(Bindings, FromPromptsInListOrder) {
  const HotkeyCombo ctrl_r{15, kCtrl}, opt_r{15, kOpt}, ctrl_t{17, kCtrl}, left_ctrl{59, 0},
      left_ctrl_shift{59, state::kShiftFlag}, ctrl_s{1, kCtrl};
  std::vector<state::Prompt> prompts = {
      prompt(InputMode::Text, ctrl_t, ctrl_r, ctrl_s),            // start ignored for text
      prompt(InputMode::Voice, ctrl_r, ctrl_r, ctrl_s),           // equal: hold only
      prompt(InputMode::TextVoice, ctrl_r, opt_r),                // differ in modifiers: both
      prompt(InputMode::SmartVoice, left_ctrl, left_ctrl_shift),  // modifier-only pair
      prompt(InputMode::Text, left_ctrl),
      prompt(InputMode::Voice, std::nullopt, std::nullopt, ctrl_s),  // stop only: nothing
  };
  state::Prompt inactive = prompt(InputMode::Text, ctrl_s);
  inactive.is_active = false;
  prompts.insert(prompts.begin() + 2, inactive);
  const auto id = [&](int i) { return prompts[i].id; };

  const Bindings b = collect_bindings(prompts);
  EXPECT_EQ(b.hotkeys, (std::vector<HotkeyBinding>{
                           {HotkeyKind::Text, 17, kCtrl, id(0)},
                           {HotkeyKind::Hold, 15, kCtrl, id(1)},
                           {HotkeyKind::Hold, 15, kCtrl, id(3)},
                           {HotkeyKind::Toggle, 15, kOpt, id(3)},
                       }));
  EXPECT_EQ(b.modifiers, (std::vector<ModifierBinding>{
                             {59, id(4), HotkeyKind::Hold},
                             {59, id(4), HotkeyKind::Toggle},
                             {59, id(5), HotkeyKind::Text},
                         }));
}

// register_hotkeys on the headless shell, with a monitor whose tap never starts.
class Registration : public ::testing::Test {
 protected:
  Registration() {
    rig.app().manage_shared(std::make_shared<ModifierMonitor>([] { return nullptr; }));
  }
  std::vector<Shortcut> registered() { return rig.backend().hotkeys(); }
  actions::testing::ActionsRig rig;
};

TEST_F(Registration, FirstRegistrationWinsAndUnsupportedKeysAreSkipped) {
  const auto first = prompt(InputMode::Text, HotkeyCombo{17, kCtrl | kCapsLockBit});
  const auto second = prompt(InputMode::Text, HotkeyCombo{17, kCtrl});
  const auto escape = prompt(InputMode::Text, HotkeyCombo{53, kCtrl});
  const auto f1 = prompt(InputMode::Voice, HotkeyCombo{122, 0}, HotkeyCombo{10, kCtrl});
  for (const auto& p : {first, second, escape, f1}) {
    rig.app().state<app_state::AppState>().prompts.lock()->push_back(p);
  }
  register_hotkeys(rig.app(), {first, second, escape, f1});
  EXPECT_EQ(registered(), (std::vector<Shortcut>{{"KeyT", Shortcut::kControl}}));

  rig.backend().press_hotkey({"KeyT", Shortcut::kControl}, shell::KeyState::Pressed);
  rig.run_for(1min);
  ASSERT_EQ(rig.history.entries().size(), 1u);
  EXPECT_EQ(rig.history.entries()[0].prompt_id, first.id);
}

TEST_F(Registration, EachCallReplacesTheLast) {
  auto p = prompt(InputMode::Text, HotkeyCombo{17, kCtrl});
  register_hotkeys(rig.app(), {p});
  p.is_active = false;
  register_hotkeys(rig.app(), {p});
  EXPECT_TRUE(registered().empty());
  p.is_active = true;
  p.hotkey = HotkeyCombo{12, kOpt};
  register_hotkeys(rig.app(), {p});
  EXPECT_EQ(registered(), (std::vector<Shortcut>{{"KeyQ", Shortcut::kAlt}}));
}

TEST_F(Registration, CallbacksActByKind) {
  rig.set_debounce(0);
  const auto hold = rig.add_prompt(InputMode::Voice, "Hold");
  auto hold_prompt = hold;
  hold_prompt.hotkey = HotkeyCombo{15, kCtrl};
  hold_prompt.voice_start_hotkey = HotkeyCombo{15, kOpt};
  register_hotkeys(rig.app(), {hold_prompt});
  auto& backend = rig.backend();
  backend.press_hotkey({"KeyR", Shortcut::kControl}, shell::KeyState::Pressed);
  rig.run_for(1s);
  EXPECT_EQ(rig.log.count("start_recording"), 1);
  backend.press_hotkey({"KeyR", Shortcut::kControl}, shell::KeyState::Released);
  EXPECT_EQ(rig.recorder_events(), (std::vector<std::string>{"stop-recording"}));
  // The toggle acts on the press only.
  backend.press_hotkey({"KeyR", Shortcut::kAlt}, shell::KeyState::Pressed);
  backend.press_hotkey({"KeyR", Shortcut::kAlt}, shell::KeyState::Released);
  EXPECT_EQ(rig.recorder_events(), (std::vector<std::string>{"stop-recording"}));
}

TEST_F(Registration, ModifierOnlyHotkeysGoToTheMonitor) {
  auto& monitor = rig.app().state<ModifierMonitor>();
  register_hotkeys(rig.app(), {prompt(InputMode::Text, HotkeyCombo{56, 0})});
  EXPECT_TRUE(registered().empty());
  // The tap could not be made: the thread clears running, and the next call tries again.
  for (int i = 0; i < 200 && monitor.running(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(monitor.running());
}

// A tap the server refuses to record for: it returns as soon as it runs.
class RefusedTap final : public os::KeyTap {
 public:
  void run(const std::function<void(const os::FlagsChanged&)>&) override {}
  void stop() override {}
};

// A tap that watches, and sees nothing, until it is stopped.
class QuietTap final : public os::KeyTap {
 public:
  void run(const std::function<void(const os::FlagsChanged&)>&) override {
    std::unique_lock lock(mutex_);
    stopped_cv_.wait(lock, [&] { return stopped_; });
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    stopped_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable stopped_cv_;
  bool stopped_ = false;
};

// A monitor that cannot start watching is marked not running, so that the next
// registration with modifier keys tries again.
class MonitorStart : public ::testing::Test {
 protected:
  void use(std::shared_ptr<ModifierMonitor> m) {
    monitor = m.get();
    rig.app().manage_shared(std::move(m));
  }
  void register_shift() {
    register_hotkeys(rig.app(), {prompt(InputMode::Text, HotkeyCombo{56, 0})});
  }
  bool stops_running() {
    for (int i = 0; i < 1000 && monitor->running(); ++i) std::this_thread::sleep_for(5ms);
    return !monitor->running();
  }
  actions::testing::ActionsRig rig;
  ModifierMonitor* monitor = nullptr;
  std::atomic<int> taps_made{0};
};

TEST_F(MonitorStart, ATapTheServerRefusesIsTriedAgainAtTheNextRegistration) {
  use(std::make_shared<ModifierMonitor>([this]() -> std::unique_ptr<os::KeyTap> {
    if (taps_made++ == 0) return std::make_unique<RefusedTap>();
    return std::make_unique<QuietTap>();
  }));
  register_shift();
  EXPECT_TRUE(stops_running());
  register_shift();
  EXPECT_TRUE(monitor->running());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(taps_made, 2);
  EXPECT_TRUE(monitor->running()) << "the second tap watches";
}

TEST_F(MonitorStart, AThreadThatCannotStartIsAMonitorThatCannotStart) {
  int starts = 0;
  use(std::make_shared<ModifierMonitor>(
      [this] {
        ++taps_made;
        return std::make_unique<QuietTap>();
      },
      [&starts](std::function<void()> body) {
        if (starts++ == 0) throw std::system_error(EAGAIN, std::generic_category(), "no thread");
        return std::thread(std::move(body));
      }));
  EXPECT_NO_THROW(register_shift());
  EXPECT_FALSE(monitor->running());
  EXPECT_NO_THROW(register_shift());
  EXPECT_TRUE(monitor->running());
  for (int i = 0; i < 1000 && taps_made == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(taps_made, 1);
}

// The monitor's edge detection and dispatch, fed flags-changed events by hand.
class Monitor : public Registration {
 protected:
  void key(os::KeyCode code, os::EventFlags flags) {
    rig.app().state<ModifierMonitor>().on_event(held, {code, flags});
    rig.run_for(1s);
  }
  HeldKeys held;
};

TEST_F(Monitor, LeftAndRightShareTheirFlag) {
  std::vector<std::optional<bool>> edges;
  HeldKeys keys;
  const os::EventFlags shift = os::flag::kShift;
  for (auto [code, flags] : std::vector<std::pair<os::KeyCode, os::EventFlags>>{
           {56, shift}, {60, shift}, {56, shift}, {60, 0}, {56, shift}, {56, 0}, {70, shift}}) {
    edges.push_back(keys.edge({code, flags}));
  }
  // Right Shift goes down while left is held: its press. Left lets go while right holds:
  // unseen, so left's next press is unseen too, and only its release counts.
  EXPECT_EQ(edges, (std::vector<std::optional<bool>>{true, true, std::nullopt, false, std::nullopt,
                                                     false, std::nullopt}));
}

TEST_F(Monitor, CapsLockIsJudgedByTheLock) {
  HeldKeys keys;
  EXPECT_EQ(keys.edge({57, os::flag::kCapsLock}), true);
  EXPECT_EQ(keys.edge({57, os::flag::kCapsLock}), std::nullopt);
  EXPECT_EQ(keys.edge({57, 0}), false);
}

TEST_F(Monitor, EveryBindingOnTheKeyActsOnTheSameEdge) {
  rig.set_debounce(0);
  const auto text = rig.add_prompt(InputMode::Text, "Text");
  const auto voice = rig.add_prompt(InputMode::Voice, "Voice");
  auto voice_keys = voice;
  voice_keys.hotkey = HotkeyCombo{59, 0};
  voice_keys.voice_start_hotkey = HotkeyCombo{59, state::kShiftFlag};
  auto text_keys = text;
  text_keys.hotkey = HotkeyCombo{62, 0};
  register_hotkeys(rig.app(), {voice_keys, text_keys});

  key(59, os::flag::kControl);  // hold press starts; the toggle waits for the release
  EXPECT_EQ(rig.log.count("start_recording"), 1);
  EXPECT_TRUE(rig.recorder_events().empty());
  key(59, 0);  // hold release stops, the toggle (engine busy) stops too
  EXPECT_EQ(rig.recorder_events(), (std::vector<std::string>{"stop-recording", "stop-recording"}));

  rig.engine->set_busy(false);
  key(62, os::flag::kControl);  // a modifier-only text hotkey runs on the release
  EXPECT_TRUE(rig.history.entries().empty());
  key(62, 0);
  EXPECT_EQ(rig.history.entries().size(), 1u);
  key(56, os::flag::kShift);  // no binding
  key(56, 0);
  EXPECT_EQ(rig.history.entries().size(), 1u);
}

}  // namespace
}  // namespace tarnix::shortcuts
