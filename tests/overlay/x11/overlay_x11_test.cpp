// The overlay windows on a real X server with two monitors side by side (with-two-monitors.sh):
// one window exactly over each monitor, sticky and above, never taking the keyboard from the
// application in front, letting the pointer through except where a result shows, and never
// blacking out a monitor, with or without a compositing manager. The checks run on a worker
// thread, as the workflows do, while the main thread runs the GTK loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ai/testing/closed_api_bases.h"
#include "app_state/app_state.h"
#include "child_process.h"
#include "eventually.h"
#include "context/context.h"
#include "overlay/overlay_manager.h"
#include "shell/gtk/gtk_backend.h"
#include "text_window.h"
#include "x_probe.h"

namespace tarnix::overlay {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::XWindowId;

// Holds all along `span`: for what must stay true once the overlay's page has drawn.
bool holds_for(const std::function<bool()>& holds, std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    if (!holds()) return false;
    std::this_thread::sleep_for(20ms);
  }
  return holds();
}

bool contains(const std::vector<std::string>& list, const char* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

constexpr unsigned long kDesktop = 0x3366cc;
constexpr std::array<int, 4> kFirstMonitor{0, 0, 1920, 1080};
constexpr std::array<int, 4> kSecondMonitor{1920, 0, 1280, 1024};

// A text field in front with the keyboard focus at the top left, then the program with its
// overlay; `checks` runs on a worker thread while the GTK loop runs.
class OverlayOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* why = std::getenv("TARNIX_XORG_UNAVAILABLE")) GTEST_SKIP() << why;
    x_.emplace();
    x_->paint_desktop(kDesktop);
    text_.emplace(std::getenv("DISPLAY"));
    text_focus_ = x_->focus();
    ASSERT_TRUE(eventually([&] { return x_->pixel(30, 30) != kDesktop; })) << "text field drawn";
    text_pixel_ = x_->pixel(30, 30);
  }

  void run(const std::function<void(OverlayManager&)>& checks) {
    auto rt = runtime::Runtime::create();
    auto backend = shell::make_gtk_backend();
    ASSERT_TRUE(backend.has_value());
    auto app = shell::Builder(std::move(*backend), *rt).build(context::build_app_context());
    ASSERT_TRUE(app.has_value());
    testing::TempDir data;
    app->manage_shared(
        std::make_shared<app_state::AppState>(data.path(), tarnix::testing::closed_api_bases()));
    app->manage_shared(std::make_shared<OverlayManager>(*app));
    OverlayManager& overlay = app->state<OverlayManager>();
    std::thread script;
    app->run([&](const shell::App& a, const shell::RunEvent& e) {
      if (e.kind != shell::RunEvent::Kind::Ready) return;
      script = std::thread([&, a] {
        checks(overlay);
        a.exit(0);
      });
    });
    script.join();
    rt->shutdown(std::chrono::seconds(2));
    app->shutdown();
  }

  // Both overlay windows, mapped, by monitor.
  std::vector<XWindowId> overlay_windows(OverlayManager& overlay) {
    overlay.sync_with_monitors();
    std::vector<XWindowId> w;
    EXPECT_TRUE(eventually([&] {
      w = x_->mapped("Tarnix Overlay");
      return w.size() == 2 && x_->frame(w[0]) == kFirstMonitor && x_->frame(w[1]) == kSecondMonitor;
    })) << testing::run_command({"xwininfo", "-root", "-tree"}).out;
    return w;
  }

  std::optional<testing::XProbe> x_;
  std::optional<testing::TextWindow> text_;
  XWindowId text_focus_ = 0;
  unsigned long text_pixel_ = 0;
};

TEST_F(OverlayOnX, OneWindowOverEachMonitorKeepsTheFocusAndBlacksOutNothing) {
  run([&](OverlayManager& overlay) {
    const std::vector<XWindowId> w = overlay_windows(overlay);
    ASSERT_EQ(w.size(), 2u);
    for (XWindowId each : w) {
      const auto state = x_->atoms(each, "_NET_WM_STATE");
      EXPECT_TRUE(contains(state, "_NET_WM_STATE_STICKY"));
      EXPECT_TRUE(contains(state, "_NET_WM_STATE_ABOVE"));
      EXPECT_TRUE(contains(state, "_NET_WM_STATE_SKIP_TASKBAR"));
      EXPECT_TRUE(contains(state, "_NET_WM_STATE_SKIP_PAGER"));
      EXPECT_TRUE(
          contains(x_->atoms(each, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_NOTIFICATION"));
    }
    EXPECT_EQ(x_->focus(), text_focus_) << "after creation";
    overlay.sync_with_monitors();  // raises again
    overlay.set_pill(workflow::Status{workflow::StatusKind::Processing, std::string("Fix")});
    overlay.show_result("Fix", "Fixed text");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(x_->focus(), text_focus_) << "after sync, raise and a payload";

    // No compositing manager: the overlay draws nothing and takes no pointer, even while a
    // result would show.
    ASSERT_FALSE(x_->composited());
    EXPECT_TRUE(holds_for(
        [&] {
          return x_->pixel(30, 30) == text_pixel_ && x_->pixel(1500, 800) == kDesktop &&
                 x_->pixel(2500, 500) == kDesktop;
        },
        1500ms));
    EXPECT_EQ(x_->under_pointer(30, 30), text_focus_);
  });
}

TEST_F(OverlayOnX, UnderACompositorTheDesktopShowsThroughAndOnlyAResultTakesThePointer) {
  testing::ChildProcess compositor({"xcompmgr"}, {.quiet = true});
  ASSERT_TRUE(eventually([&] { return x_->composited(); }));
  unsigned long desktop = 0;  // as the compositing manager paints it
  ASSERT_TRUE(eventually([&] { return (desktop = x_->pixel(1500, 800)) != 0; }));
  run([&](OverlayManager& overlay) {
    const std::vector<XWindowId> w = overlay_windows(overlay);
    ASSERT_EQ(w.size(), 2u);
    overlay.set_pill(workflow::Status{workflow::StatusKind::Processing, std::string("Fix")});
    EXPECT_TRUE(eventually([&] { return x_->under_pointer(30, 30) == text_focus_; }))
        << "no panel: the click reaches the window under the overlay";

    overlay.show_result("Fix", "Fixed text");  // the pointer is on the first monitor
    EXPECT_TRUE(eventually([&] { return x_->under_pointer(30, 30) == w[0]; }));
    EXPECT_EQ(x_->under_pointer(2500, 500), 0u) << "not the active monitor: the root gets it";
    x_->under_pointer(30, 30);
    // Long enough for the page to have drawn: an opaque overlay would hide the desktop.
    EXPECT_TRUE(holds_for(
        [&] { return x_->pixel(30, 30) == text_pixel_ && x_->pixel(1500, 800) == desktop; },
        1500ms))
        << "the desktop through the transparent overlay";
    EXPECT_NE(x_->pixel(2500, 500), 0u) << "the second monitor is not blacked out";
    EXPECT_EQ(x_->focus(), text_focus_);

    overlay.clear_result();
    EXPECT_TRUE(eventually([&] { return x_->under_pointer(30, 30) == text_focus_; }));
  });
}

}  // namespace
}  // namespace tarnix::overlay
