// MacPlatform on the real desktop: an X server with a GTK text window, other X clients and a
// PulseAudio server, on a real-time runtime, since the applications take real time to act.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/x11/x11.h"
#include "platform/mac_platform.h"
#include "servers.h"
#include "terminal_window.h"
#include "test_keyboard.h"
#include "text_window.h"
#include "xclip.h"

namespace tarnix::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::TerminalWindow;
using testing::TestKeyboard;
using testing::TextWindow;
using workflow::CaptureTiming;

// Counts the modifier checks and keystrokes that pass through to the real desktop.
class CountingOs final : public os::Os {
 public:
  explicit CountingOs(std::unique_ptr<os::Os> real) : real_(std::move(real)) {}
  std::atomic<int> modifier_checks{0};
  std::atomic<int> posts{0};

  bool accessibility_trusted() override { return real_->accessibility_trusted(); }
  bool pasteboard_clear() override { return real_->pasteboard_clear(); }
  bool pasteboard_write(const std::string& text) override { return real_->pasteboard_write(text); }
  bool pasteboard_write_for_paste(const std::string& text) override {
    return real_->pasteboard_write_for_paste(text);
  }
  std::optional<std::string> pasteboard_read() override { return real_->pasteboard_read(); }
  std::optional<os::PasteboardContents> pasteboard_save() override {
    return real_->pasteboard_save();
  }
  bool pasteboard_restore(const os::PasteboardContents& contents) override {
    return real_->pasteboard_restore(contents);
  }
  std::optional<os::EventSource> create_event_source(os::SourceState state) override {
    return real_->create_event_source(state);
  }
  std::optional<os::KeyEvent> create_keyboard_event(const os::EventSource* source, os::KeyCode key,
                                                    bool down) override {
    return real_->create_keyboard_event(source, key, down);
  }
  void set_event_flags(os::KeyEvent& event, os::EventFlags flags) override {
    real_->set_event_flags(event, flags);
  }
  void post_event(os::EventTap tap, const os::KeyEvent& event) override {
    ++posts;
    real_->post_event(tap, event);
  }
  os::EventFlags event_source_flags_state(os::SourceState state) override {
    ++modifier_checks;
    return real_->event_source_flags_state(state);
  }
  bool keys_held() override { return real_->keys_held(); }
  bool paste_taken() override { return real_->paste_taken(); }
  bool front_window_takes_copy_chord() override { return real_->front_window_takes_copy_chord(); }
  std::optional<std::string> selection_read() override { return real_->selection_read(); }
  bool selection_write(const std::string& text) override { return real_->selection_write(text); }
  std::optional<os::DeviceId> default_output_device() override {
    return real_->default_output_device();
  }
  std::optional<float> output_volume(os::DeviceId device) override {
    return real_->output_volume(device);
  }
  bool set_output_volume(os::DeviceId device, float volume) override {
    return real_->set_output_volume(device, volume);
  }
  std::int64_t main_display_height() override { return real_->main_display_height(); }
  os::CaptureAuthorization capture_authorization_status() override {
    return real_->capture_authorization_status();
  }

 private:
  std::unique_ptr<os::Os> real_;
};

template <class T>
Task<void> deliver(Task<T> task, std::promise<T>& result) {
  result.set_value(co_await std::move(task));
}

Task<void> deliver(Task<void> task, std::promise<void>& result) {
  co_await std::move(task);
  result.set_value();
}

class MacPlatformDesktopTest : public ::testing::Test {
 protected:
  template <class T>
  T run(Task<T> task) {
    std::promise<T> result;
    auto done = result.get_future();
    rt->spawn(deliver(std::move(task), result));
    if (done.wait_for(30s) != std::future_status::ready) ADD_FAILURE() << "the task hung";
    return done.get();
  }

  std::optional<std::string> xclip_read() { return tarnix::testing::xclip_read(x.display()); }

  // Waits until another client reads `text` as the PRIMARY selection.
  bool primary_becomes(const std::string& text) {
    tarnix::testing::SpawnOptions options;
    options.env = {{"DISPLAY", x.display()}};
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto read = tarnix::testing::run_command({"xclip", "-o", "-selection", "primary"}, options);
      if (read.out == text) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  tarnix::testing::XServer x;
  tarnix::testing::SoundServer sound;
  TextWindow window{x.display()};
  CountingOs desktop{os::x11::create({x.display(), sound.address(), 2s})};
  std::int32_t duck_percent = 25;
  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create();
  MacPlatform platform{*rt, desktop, [this] { return duck_percent; }};
};

TEST_F(MacPlatformDesktopTest, CaptureCopiesTheSelectionOfTheFocusedWindow) {
  window.set_text("hello brave world");
  window.select(6, 11);
  SelectionCapture capture =
      run(platform.capture_selection(workflow::CaptureTiming::AfterKeysReleased));
  EXPECT_EQ(capture.text, "brave");
  EXPECT_EQ(capture.method, "Copy keystroke");
  EXPECT_EQ(xclip_read(), "brave");
}

TEST_F(MacPlatformDesktopTest, CaptureWithoutASelectionFindsNoText) {
  window.set_text("nothing selected");
  SelectionCapture capture =
      run(platform.capture_selection(workflow::CaptureTiming::AfterKeysReleased));
  EXPECT_EQ(capture.text, std::nullopt);
  EXPECT_EQ(xclip_read(), "");  // the cleared clipboard: the empty text
}

// xterm has no copy key: its selection is read without keys.
TEST_F(MacPlatformDesktopTest, InXtermTheCaptureFindsTheSelectedText) {
  TerminalWindow xterm(x.display(), "echo recieve it; echo started > status; exec cat",
                       testing::Emulator::kXterm);
  ASSERT_EQ(xterm.wait_for_file("status", "started\n"), "started\n");
  xterm.double_click_first_line(2);
  ASSERT_TRUE(primary_becomes("recieve"));
  SelectionCapture capture = run(platform.capture_selection(CaptureTiming::AfterKeysReleased));
  EXPECT_EQ(capture.text, "recieve");
  EXPECT_EQ(capture.method, "Copy keystroke");
  EXPECT_EQ(desktop.posts, 0) << "no key may reach the command";
}

// The text field still owns PRIMARY with its selection, but the terminal in front shows
// none: nothing is captured, or the reply would be about the field's text.
TEST_F(MacPlatformDesktopTest, InXtermWithNothingSelectedAnotherWindowsSelectionIsNotCaptured) {
  window.set_text("hello brave world");
  window.select(6, 11);
  ASSERT_TRUE(primary_becomes("brave"));
  TerminalWindow xterm(x.display(), "echo started > status; exec cat", testing::Emulator::kXterm);
  ASSERT_EQ(xterm.wait_for_file("status", "started\n"), "started\n");
  SelectionCapture capture = run(platform.capture_selection(CaptureTiming::AtOnce));
  EXPECT_EQ(capture.text, std::nullopt);
  EXPECT_EQ(desktop.posts, 0);
}

// With no window manager the focus is PointerRoot: the terminal under the pointer gets the
// keys and its own chords, so the command reading lines is never interrupted.
TEST_F(MacPlatformDesktopTest, UnderPointerRootFocusATerminalIsCopiedAndPastedUninterrupted) {
  TerminalWindow terminal(x.display(),
                          "trap 'echo TRAPPED >> trapped' INT; echo recieve it;"
                          " echo started > status; cat > typed",
                          testing::Emulator::kLxterminal, testing::Focus::kPointerRoot);
  ASSERT_EQ(terminal.wait_for_file("status", "started\n"), "started\n");
  terminal.double_click_first_line(2);
  ASSERT_TRUE(primary_becomes("recieve"));

  SelectionCapture capture = run(platform.capture_selection(CaptureTiming::AfterKeysReleased));
  EXPECT_EQ(capture.text, "recieve");
  run(platform.paste_text("received\n"));
  EXPECT_EQ(terminal.wait_for_file("typed", "received\n"), "received\n");
  EXPECT_EQ(terminal.file("trapped"), "");
}

TEST_F(MacPlatformDesktopTest, PasteLandsInTheField) {
  window.set_text("Answer: ");
  run(platform.paste_text("forty-two \xe2\x9c\x93"));
  EXPECT_EQ(window.wait_for_text([](auto& t) { return t.size() > 8; }),
            "Answer: forty-two \xe2\x9c\x93");
  EXPECT_EQ(xclip_read(), "forty-two \xe2\x9c\x93");
}

TEST_F(MacPlatformDesktopTest, LineByLineLandsInTheFieldWithEveryLine) {
  const std::string text = "first line\nsecond line\n\nlast line";
  EXPECT_TRUE(run(platform.paste_line_by_line(text)));
  EXPECT_EQ(window.wait_for_text([&](auto& t) { return t == text; }), text);
  EXPECT_EQ(xclip_read(), "last line");
}

// A window that stops taking the paste key midway, as a hung one: the paste waits for it a
// while, then stops, and the lines it did not take wait on the clipboard and as the selection
// in place of the user's own clipboard, which the restore no longer brings back.
TEST_F(MacPlatformDesktopTest, LineByLineIntoAWindowThatStopsTakingItLeavesTheRestOnTheClipboard) {
  auto xclip = tarnix::testing::xclip_own(x.display(), "the user's own text");
  run(platform.save_clipboard());
  window.take_pastes(2);
  const PasteResult pasted = run(platform.paste_line_by_line("one\ntwo\nthree \xc3\xa9\nfour"));
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error().text, "three \xc3\xa9\nfour");
  EXPECT_EQ(window.wait_for_text([](auto& t) { return t == "one\ntwo\n"; }), "one\ntwo\n");
  run(platform.restore_clipboard());
  EXPECT_EQ(xclip_read(), "three \xc3\xa9\nfour");
  EXPECT_TRUE(primary_becomes("three \xc3\xa9\nfour"));
  // Only the pastes it took reached the field.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(window.text(), "one\ntwo\n");
}

TEST_F(MacPlatformDesktopTest, AHeldModifierDelaysThePasteUntilItIsReleased) {
  TestKeyboard hands(x.display());
  hands.press(TestKeyboard::kAlt);
  std::promise<PasteResult> pasted;
  auto done = pasted.get_future();
  rt->spawn(deliver(platform.paste_text("after release"), pasted));
  while (desktop.modifier_checks < 5) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(desktop.posts, 0);
  EXPECT_EQ(window.text(), "");
  hands.release(TestKeyboard::kAlt);
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(window.wait_for_text([](auto& t) { return !t.empty(); }), "after release");
}

TEST_F(MacPlatformDesktopTest, SaveAndRestoreBringBackAnotherClientsText) {
  auto xclip = tarnix::testing::xclip_own(x.display(), "the user's own text");

  run(platform.save_clipboard());
  run(platform.paste_text("reply"));
  EXPECT_EQ(xclip_read(), "reply");
  run(platform.restore_clipboard());
  EXPECT_EQ(xclip_read(), "the user's own text");
}

TEST_F(MacPlatformDesktopTest, DuckTo25PercentAndBackExactly) {
  sound.pactl({"set-sink-volume", "tarnix_a", "52428", "26214"});
  platform.duck_volume();
  platform.settle_volume();
  EXPECT_THAT(sound.channel_volumes("tarnix_a"), ElementsAre(13107u, 6553u));
  platform.duck_volume();  // a second duck does not stack
  platform.settle_volume();
  EXPECT_THAT(sound.channel_volumes("tarnix_a"), ElementsAre(13107u, 6553u));
  platform.restore_volume();
  platform.settle_volume();
  EXPECT_THAT(sound.channel_volumes("tarnix_a"), ElementsAre(52428u, 26214u));
}

// A sound server that stops answering while the volume is lowered: no call waits for it, and
// the user's volume comes back once it answers again.
TEST_F(MacPlatformDesktopTest, AFrozenServerHoldsNoCallerAndTheVolumeComesBackWhenItAnswers) {
  sound.pactl({"set-sink-volume", "tarnix_a", "52428"});
  platform.duck_volume();
  platform.settle_volume();
  ASSERT_THAT(sound.channel_volumes("tarnix_a"), ElementsAre(13107u, 13107u));
  sound.freeze();
  const auto asked = std::chrono::steady_clock::now();
  platform.restore_volume();
  platform.duck_volume();
  platform.restore_volume();
  // Waiting for the server would take its whole patience (2 s) at each call.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  std::this_thread::sleep_for(2500ms);  // a try runs out of patience meanwhile
  sound.thaw();
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (sound.channel_volumes("tarnix_a") != std::vector<unsigned>{52428u, 52428u} &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_THAT(sound.channel_volumes("tarnix_a"), ElementsAre(52428u, 52428u));
}

// A process that ended with the volume lowered (here its server was frozen at its end; a
// killed one is the same) left the user's volume on disk: the next start gives it back, unless
// the user set another volume since.
TEST_F(MacPlatformDesktopTest, AVolumeLeftLoweredComesBackAtTheNextStartUnlessTheUserSetOne) {
  struct Case {
    const char* name;
    const char* set_by_user;  // after the first process ended, or null
    unsigned at_next_start;
  } cases[] = {{"left as it was", nullptr, 52428u}, {"set by the user", "30000", 30000u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarnix::testing::TempDir data;
    sound.pactl({"set-sink-volume", "tarnix_a", "52428"});
    {
      MacPlatform first{*rt, desktop, [] { return 25; }, data.path()};
      first.duck_volume();
      first.settle_volume();
      ASSERT_THAT(sound.channel_volumes("tarnix_a"), ElementsAre(13107u, 13107u));
      sound.freeze();
    }
    sound.thaw();
    ASSERT_THAT(sound.channel_volumes("tarnix_a"), ElementsAre(13107u, 13107u));
    if (c.set_by_user) sound.pactl({"set-sink-volume", "tarnix_a", c.set_by_user});

    MacPlatform next{*rt, desktop, [] { return 25; }, data.path()};
    next.settle_volume();
    EXPECT_THAT(sound.channel_volumes("tarnix_a"), ElementsAre(c.at_next_start, c.at_next_start));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(data.path()) / "volume.json"));
  }
}

// The volume is on disk exactly while it is lowered.
TEST_F(MacPlatformDesktopTest, TheVolumeIsKeptOnDiskWhileLoweredOnly) {
  tarnix::testing::TempDir data;
  const std::filesystem::path kept = std::filesystem::path(data.path()) / "volume.json";
  sound.pactl({"set-sink-volume", "tarnix_a", "52428"});
  MacPlatform kept_platform{*rt, desktop, [] { return 25; }, data.path()};
  kept_platform.settle_volume();
  EXPECT_FALSE(std::filesystem::exists(kept));
  kept_platform.duck_volume();
  kept_platform.settle_volume();
  EXPECT_TRUE(std::filesystem::exists(kept));
  kept_platform.restore_volume();
  kept_platform.settle_volume();
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_THAT(sound.channel_volumes("tarnix_a"), ElementsAre(52428u, 52428u));
}

TEST_F(MacPlatformDesktopTest, RestoreGoesToTheSinkThatIsDefaultThen) {
  sound.pactl({"set-sink-volume", "tarnix_a", "40000"});
  sound.pactl({"set-sink-volume", "tarnix_b", "65536"});
  duck_percent = 0;
  platform.duck_volume();
  platform.settle_volume();
  EXPECT_THAT(sound.channel_volumes("tarnix_a"), ElementsAre(0u, 0u));
  sound.pactl({"set-default-sink", "tarnix_b"});
  platform.restore_volume();
  platform.settle_volume();
  EXPECT_THAT(sound.channel_volumes("tarnix_b"), ElementsAre(40000u, 40000u));
  EXPECT_THAT(sound.channel_volumes("tarnix_a"), ElementsAre(0u, 0u));
}

}  // namespace
}  // namespace tarnix::platform
