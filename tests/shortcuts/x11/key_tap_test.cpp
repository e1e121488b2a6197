// The modifier key tap on a real X server: XTest presses keys as a user would, a GTK text
// field has the focus, and the tap sees the modifier keys while the field still gets them.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/x11/key_monitor.h"
#include "servers.h"
#include "test_keyboard.h"
#include "text_window.h"

namespace tarnix::os::x11 {
namespace {

using namespace std::chrono_literals;
using tarnix::testing::TestKeyboard;

constexpr unsigned kShiftR = 62, kControlR = 105, kKeyA = 38;

// The tap running on a thread of its own, collecting what it reports.
class RunningTap {
 public:
  explicit RunningTap(const std::string& display) : tap_(open_key_tap(display)) {
    if (!tap_) return;
    thread_ = std::thread([this] {
      tap_->run([this](const FlagsChanged& e) {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
        changed_.notify_all();
      });
    });
  }
  ~RunningTap() {
    if (!tap_) return;
    tap_->stop();
    thread_.join();
  }
  bool ok() const { return tap_ != nullptr; }
  // Taps right Control until the tap reports it, so that it is known to be watching.
  void wait_until_watching(TestKeyboard& keyboard) {
    for (int i = 0; i < 100 && events(1, 50ms).empty(); ++i) keyboard.tap(kControlR);
    std::this_thread::sleep_for(50ms);
    events(0);
  }
  // The events as "code:flags", once there are `count` of them or five seconds passed.
  std::vector<std::string> events(std::size_t count, std::chrono::milliseconds patience = 5s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, patience, [&] { return events_.size() >= count; });
    std::vector<std::string> out;
    for (const FlagsChanged& e : events_) {
      char text[32];
      std::snprintf(text, sizeof text, "%u:%llx", e.key_code,
                    static_cast<unsigned long long>(e.flags));
      out.push_back(text);
    }
    events_.clear();
    return out;
  }

 private:
  std::unique_ptr<KeyTap> tap_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FlagsChanged> events_;
};

class KeyTapOnX : public ::testing::Test {
 protected:
  tarnix::testing::XServer server;
};

TEST_F(KeyTapOnX, SeesShiftWhileTheFocusedFieldStillGetsIt) {
  tarnix::testing::TextWindow window(server.display());
  RunningTap tap(server.display());
  ASSERT_TRUE(tap.ok());
  TestKeyboard keyboard(server.display());
  tap.wait_until_watching(keyboard);
  keyboard.press(TestKeyboard::kShift);
  keyboard.tap(kKeyA);
  keyboard.release(TestKeyboard::kShift);
  EXPECT_EQ(tap.events(2), (std::vector<std::string>{"56:20000", "56:0"}));
  EXPECT_EQ(window.wait_for_text([](const std::string& t) { return !t.empty(); }), "A");
}

TEST_F(KeyTapOnX, ReportsTheFlagsAfterEachModifierKey) {
  RunningTap tap(server.display());
  ASSERT_TRUE(tap.ok());
  TestKeyboard keyboard(server.display());
  tap.wait_until_watching(keyboard);
  // Left and right Shift overlapping; then Control and Alt, and Super.
  keyboard.press(TestKeyboard::kShift);
  keyboard.press(kShiftR);
  keyboard.release(TestKeyboard::kShift);
  keyboard.release(kShiftR);
  keyboard.press(kControlR);
  keyboard.press(TestKeyboard::kAlt);
  keyboard.release(TestKeyboard::kAlt);
  keyboard.release(kControlR);
  keyboard.tap(TestKeyboard::kSuper);
  keyboard.tap(kKeyA);  // not a modifier key: not reported
  EXPECT_EQ(tap.events(10),
            (std::vector<std::string>{"56:20000", "60:20000", "56:20000", "60:0", "62:40000",
                                      "58:c0000", "58:40000", "62:0", "55:100000", "55:0"}));
}

TEST_F(KeyTapOnX, CapsLockOnAndOffIsItsLockState) {
  RunningTap tap(server.display());
  ASSERT_TRUE(tap.ok());
  TestKeyboard keyboard(server.display());
  tap.wait_until_watching(keyboard);
  keyboard.tap(TestKeyboard::kCapsLock);
  keyboard.tap(TestKeyboard::kCapsLock);
  EXPECT_EQ(tap.events(4), (std::vector<std::string>{"57:10000", "57:10000", "57:10000", "57:0"}));
}

// A keyboard change reaches every client as an event, the tap's recording connection too; it
// must neither block the recorded keys behind it nor keep the old key map.
TEST_F(KeyTapOnX, FollowsAKeyboardChangeMadeWhileItWatches) {
  RunningTap tap(server.display());
  ASSERT_TRUE(tap.ok());
  TestKeyboard keyboard(server.display());
  tap.wait_until_watching(keyboard);
  constexpr unsigned kMenu = 135;  // a key that is no modifier key until remapped
  tarnix::testing::SpawnOptions options;
  options.env = {{"DISPLAY", server.display()}};
  ASSERT_EQ(tarnix::testing::run_command(
                {"xmodmap", "-e", "keycode " + std::to_string(kMenu) + " = Shift_L"}, options)
                .status,
            0);
  for (int i = 0; i < 100; ++i) {  // the map is read again after the change arrives
    keyboard.tap(kMenu);
    if (!tap.events(2, 50ms).empty()) break;
  }
  std::this_thread::sleep_for(50ms);
  tap.events(0);
  keyboard.tap(kMenu);
  keyboard.press(TestKeyboard::kShift);
  keyboard.release(TestKeyboard::kShift);
  EXPECT_EQ(tap.events(4), (std::vector<std::string>{"56:20000", "56:0", "56:20000", "56:0"}));
}

// Modifier keys by their place on the keyboard, whatever the layout makes them: under "de" the
// right Alt key is AltGr, and options move Control, Caps Lock, Alt and Super about. The layout
// changes while the tap watches.
struct Layout {
  std::string name;
  std::vector<std::string> setxkbmap;
  std::vector<std::pair<unsigned, std::vector<std::string>>> taps;  // X key, what is reported
  friend void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.name; }
};

class KeyTapUnderLayout : public KeyTapOnX, public ::testing::WithParamInterface<Layout> {};

constexpr unsigned kAltR = 108, kControlL = 37, kCapsLock = 66, kAltL = 64, kSuperL = 133;

TEST_P(KeyTapUnderLayout, ReportsEachModifierKeyByItsPlace) {
  RunningTap tap(server.display());
  ASSERT_TRUE(tap.ok());
  TestKeyboard keyboard(server.display());
  tap.wait_until_watching(keyboard);
  tarnix::testing::SpawnOptions options;
  options.env = {{"DISPLAY", server.display()}};
  std::vector<std::string> command = {"setxkbmap"};
  command.insert(command.end(), GetParam().setxkbmap.begin(), GetParam().setxkbmap.end());
  ASSERT_EQ(tarnix::testing::run_command(command, options).status, 0);
  // The tap reads the keyboard again once the change reaches it; until then the right Alt
  // key may go unreported (or reported as it was).
  const auto& [first_key, first_seen] = GetParam().taps.front();
  for (int i = 0; i < 100; ++i) {
    keyboard.tap(first_key);
    if (tap.events(2, 50ms) == first_seen) break;
  }
  std::this_thread::sleep_for(50ms);
  tap.events(0);
  for (const auto& [key, seen] : GetParam().taps) {
    keyboard.tap(key);
    EXPECT_EQ(tap.events(seen.size()), seen) << "X key " << key;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, KeyTapUnderLayout,
    ::testing::Values(
        Layout{"us", {"us"}, {{kAltR, {"61:80000", "61:0"}}, {kAltL, {"58:80000", "58:0"}}}},
        Layout{"de", {"de"}, {{kAltR, {"61:80000", "61:0"}}, {kAltL, {"58:80000", "58:0"}}}},
        Layout{"dvorak",
               {"us", "-variant", "dvorak"},
               {{kAltR, {"61:80000", "61:0"}}, {kControlR, {"62:40000", "62:0"}}}},
        Layout{"SwappedKeys",
               {"de", "-option", "ctrl:swapcaps,altwin:swap_lalt_lwin"},
               {{kAltR, {"61:80000", "61:0"}},
                {kCapsLock, {"57:10000", "57:0"}},
                {kControlL, {"59:40000", "59:0"}},
                {kAltL, {"58:80000", "58:0"}},
                {kSuperL, {"55:100000", "55:0"}}}}),
    [](const auto& info) { return info.param.name; });

TEST(KeyTap, NoDisplayGivesNoTap) { EXPECT_EQ(open_key_tap(":9999"), nullptr); }

}  // namespace
}  // namespace tarnix::os::x11
