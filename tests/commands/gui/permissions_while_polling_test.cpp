// A page asks for the permissions over and over while the sound server accepts and never
// answers: the main thread still answers a global hotkey at once. The program as it starts,
// on the GTK shell under a private X server (with-display.sh); keys come through XTest.

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "commands/commands.h"
#include "program_with_test_pages.h"
#include "servers.h"
#include "test_keyboard.h"

namespace tarnix::commands {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tarnix::testing::TestKeyboard;

constexpr int kPresses = 8;
constexpr unsigned kKeyD = TestKeyboard::kD;
const shell::Shortcut kShortcut{"KeyD", shell::Shortcut::kAlt | shell::Shortcut::kShift};

class PermissionsWhilePolling : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program asks the default sound server, which this names.
    ::setenv("PULSE_SERVER", sound_.address().c_str(), 1);
    auto app = testing::build_program(*runtime_, [this](const shell::App& app,
                                                        shell::PageCommand c) {
      if (c.name != "report") return invoke_handler(app, std::move(c));
      c.reply.resolve(nullptr);
      on_answer(app, c.args);
      return true;
    });
    ASSERT_TRUE(app.has_value()) << app.error();
    app_.emplace(std::move(*app));
  }
  void TearDown() override {
    if (presser_.joinable()) presser_.join();
    if (app_) app_->shutdown();
    ::unsetenv("PULSE_SERVER");
  }

  // Once the page has its first answer, a hotkey of our own is pressed again and again.
  void on_answer(const shell::App& app, const shell::Json& args) {
    ++answers_;
    last_status_ = args.value("status", shell::Json());
    if (answers_ != 1) return;
    auto registered = app.global_hotkeys().register_shortcut(
        kShortcut, [this](const shell::Shortcut&, shell::KeyState state) {
          if (state == shell::KeyState::Pressed) on_press();
        });
    ASSERT_TRUE(registered.has_value()) << registered.error();
    answers_before_presses_ = answers_;
    presser_ = std::thread([this, app] {
      press_again_and_again();
      app.exit(0);
    });
  }

  // The first press the handler sees of each: a key held while the main thread is stuck
  // repeats.
  void on_press() {
    std::lock_guard lock(mutex_);
    if (!awaited_) return;
    awaited_ = false;
    latencies_.push_back(Clock::now() - pressed_at_);
    handled_.notify_all();
  }

  // Each press: Alt and Shift down, then D; the time is taken once the server has the D.
  void press_again_and_again() {
    TestKeyboard keyboard(std::getenv("DISPLAY"));
    for (int i = 0; i < kPresses; ++i) {
      std::this_thread::sleep_for(120ms + 37ms * (i % 3));
      keyboard.press(TestKeyboard::kAlt);
      keyboard.press(TestKeyboard::kShift);
      {
        std::lock_guard lock(mutex_);
        pressed_at_ = Clock::now();
        awaited_ = true;
      }
      keyboard.press(kKeyD);
      {
        std::unique_lock lock(mutex_);
        // Far above any delay a person would bear: the fault this shows is seconds long.
        handled_.wait_for(lock, 10s, [&] { return latencies_.size() > std::size_t(i); });
      }
      keyboard.release(kKeyD);
      keyboard.release(TestKeyboard::kShift);
      keyboard.release(TestKeyboard::kAlt);
    }
  }

  std::optional<int> run() {
    g_timeout_add_seconds(
        90,
        [](gpointer self) -> gboolean {
          ADD_FAILURE() << "timed out";
          static_cast<PermissionsWhilePolling*>(self)->app_->exit(99);
          return G_SOURCE_REMOVE;
        },
        this);
    return app_->run([](const shell::App& app, const shell::RunEvent& e) {
      lib::on_run_event(app, e);
      if (e.kind != shell::RunEvent::Kind::Ready) return;
      auto w = app.build_window({.label = "perm", .page = "permissions.html", .title = "Perm"});
      ASSERT_TRUE(w.has_value()) << w.error();
    });
  }

  tarnix::testing::SilentSoundServer sound_;
  std::unique_ptr<runtime::Runtime> runtime_ = runtime::Runtime::create(2, 2);
  std::optional<shell::App> app_;
  std::thread presser_;
  int answers_ = 0, answers_before_presses_ = 0;
  shell::Json last_status_;
  std::mutex mutex_;
  std::condition_variable handled_;
  Clock::time_point pressed_at_;
  bool awaited_ = false;
  std::vector<Clock::duration> latencies_;
};

double in_ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

TEST_F(PermissionsWhilePolling, AHotkeyIsAnsweredAtOnceWhileTheSoundServerNeverAnswers) {
  EXPECT_EQ(run(), 0);

  ASSERT_EQ(latencies_.size(), std::size_t(kPresses)) << "every press reached its handler";
  std::vector<Clock::duration> sorted = latencies_;
  std::sort(sorted.begin(), sorted.end());
  const double median = in_ms(sorted[sorted.size() / 2]), max = in_ms(sorted.back());
  std::printf("figure: X key press to hotkey handler while a page polls check_permissions "
              "against a silent sound server: median %.1f ms, max %.1f ms (%d presses)\n",
              median, max, kPresses);
  RecordProperty("median_ms", std::to_string(median));
  RecordProperty("max_ms", std::to_string(max));
  // Generous: a person notices far less; the fault was the whole two seconds of every call.
  EXPECT_LT(max, 1000.0);

  EXPECT_GT(answers_ - answers_before_presses_, kPresses) << "the page kept asking meanwhile";
  EXPECT_EQ(last_status_, (shell::Json{{"accessibility", true}, {"microphone", false}}));
  EXPECT_GE(sound_.connections(), 1) << "the sound server was asked";
}

}  // namespace
}  // namespace tarnix::commands
