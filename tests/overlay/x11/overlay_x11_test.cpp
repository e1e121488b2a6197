// The overlay windows on a real X server with two monitors side by side (with-two-monitors.sh):
// one window exactly over each monitor, sticky and above, never taking the keyboard from the
// application in front, letting the pointer through except where a result shows, and never
// blacking out a monitor, with or without a compositing manager. The checks run on a worker
// thread, as the workflows do, while the main thread runs the GTK loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "eventually.h"
#include "overlay/overlay_manager.h"
#include "overlay_run.h"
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
    run_overlay([&](const shell::App&, OverlayManager& overlay) { checks(overlay); });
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
  });
}

// The middle of a box on the screen, for a window at `origin`.
std::array<int, 2> middle(const testing::XBox& box, const testing::XBox& origin) {
  return {origin[0] + box[0] + box[2] / 2, origin[1] + box[1] + box[3] / 2};
}

TEST_F(OverlayOnX, WithoutACompositorThePillAndPanelShowAtTheirPlacesAndTheRestIsTheDesktops) {
  ASSERT_FALSE(x_->composited());
  run([&](OverlayManager& overlay) {
    const std::vector<XWindowId> w = overlay_windows(overlay);
    ASSERT_EQ(w.size(), 2u);
    x_->under_pointer(30, 30);  // the first monitor is the active one
    overlay.update_active_monitor();
    // The pill at the bottom centre of the first monitor, alone.
    overlay.set_pill(workflow::Status{workflow::StatusKind::Processing, std::string("Fix")});
    std::vector<testing::XBox> parts;
    testing::XBox pill{};
    EXPECT_TRUE(eventually([&] {
      overlay.broadcast();  // until the page listens
      parts = x_->bounding_shape(w[0]);
      if (parts.size() != 1) return false;
      pill = parts[0];
      return std::abs(pill[0] + pill[2] / 2.0 - 960) <= 1 && pill[1] > 1080 - 200 &&
             pill[1] + pill[3] <= 1080;
    })) << parts.size() << " parts, the first at y " << pill[1];
    const auto [pill_x, pill_y] = middle(pill, kFirstMonitor);
    EXPECT_TRUE(eventually([&] { return x_->pixel(pill_x, pill_y) != kDesktop; })) << "drawn";
    EXPECT_EQ(x_->under_pointer(pill_x, pill_y), 0u) << "the pill lets the pointer through";
    x_->under_pointer(30, 30);

    // The result replaces it, at the bottom right; pinned, so that no countdown ends it.
    overlay.show_result("Fix", "Fixed text");
    overlay.pin_result();
    testing::XBox panel{};
    ASSERT_TRUE(eventually([&] {
      parts = x_->bounding_shape(w[0]);
      return parts.size() == 1 && (panel = parts[0])[0] > 960;
    }));
    EXPECT_LE(panel[0] + panel[2], 1920);
    EXPECT_GT(panel[1], 540);
    EXPECT_LE(panel[1] + panel[3], 1080);
    EXPECT_EQ(x_->bounding_shape(w[1]), std::vector<testing::XBox>{}) << "not the active monitor";
    const auto [panel_x, panel_y] = middle(panel, kFirstMonitor);
    EXPECT_TRUE(eventually([&] { return x_->pixel(panel_x, panel_y) != kDesktop; })) << "drawn";
    EXPECT_TRUE(holds_for(
        [&] {
          return x_->pixel(30, 30) == text_pixel_ && x_->pixel(960, 300) == kDesktop &&
                 x_->pixel(2500, 500) == kDesktop;
        },
        1000ms))
        << "elsewhere the desktop shows";
    EXPECT_EQ(x_->under_pointer(panel_x, panel_y), w[0]) << "the panel takes the pointer";
    EXPECT_EQ(x_->under_pointer(30, 30), text_focus_) << "elsewhere the window below gets it";
    EXPECT_EQ(x_->under_pointer(960, 300), 0u);
    x_->under_pointer(30, 30);
    ASSERT_TRUE(overlay.state().result.has_value());

    // Escape dismisses the result, then goes to the application again.
    testing::run_command({"xdotool", "key", "Escape"});
    EXPECT_TRUE(eventually([&] { return !overlay.state().result.has_value(); }));
    EXPECT_TRUE(eventually([&] { return x_->bounding_shape(w[0]).empty(); }));
    testing::run_command({"xdotool", "key", "Escape"});
    EXPECT_EQ(text_->key_presses(1), (std::vector<std::string>{"Escape 0"}));
    EXPECT_EQ(x_->focus(), text_focus_);
  });
}

TEST_F(OverlayOnX, UnderACompositorTheDesktopShowsThroughAndOnlyAResultTakesThePointer) {
  testing::ChildProcess compositor({"xcompmgr"}, {.quiet = true});
  ASSERT_TRUE(eventually([&] { return x_->composited(); }));
  // The desktop and the text field as the compositing manager paints them, once its first
  // paint (which may differ from the server's) has settled.
  unsigned long desktop = 0;
  ASSERT_TRUE(eventually([&] {
    desktop = x_->pixel(1500, 800);
    text_pixel_ = x_->pixel(30, 30);
    return desktop != 0 && holds_for(
                               [&] {
                                 return x_->pixel(1500, 800) == desktop &&
                                        x_->pixel(30, 30) == text_pixel_;
                               },
                               300ms);
  }));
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
    unsigned long at_text = 0, at_desktop = 0;
    EXPECT_TRUE(holds_for(
        [&] {
          at_text = x_->pixel(30, 30);
          at_desktop = x_->pixel(1500, 800);
          return at_text == text_pixel_ && at_desktop == desktop;
        },
        1500ms))
        << "the desktop through the transparent overlay: " << std::hex << at_text << " over the "
        << "text, " << at_desktop << " over the desktop";
    EXPECT_NE(x_->pixel(2500, 500), 0u) << "the second monitor is not blacked out";
    EXPECT_EQ(x_->focus(), text_focus_);

    x_->click(30, 30);
    EXPECT_TRUE(eventually([&] { return !overlay.state().result.has_value(); }))
        << "a click outside the panel dismisses the result";
    EXPECT_TRUE(eventually([&] { return x_->under_pointer(30, 30) == text_focus_; }));
    EXPECT_EQ(x_->focus(), text_focus_);
  });
}

// Whether something other than the desktop is drawn on the column at x between y0 and y1.
bool drawn_on_column(testing::XProbe& x, int column, int y0, int y1, unsigned long desktop) {
  for (int y = y0; y < y1; y += 2) {
    if (x.pixel(column, y) != desktop) return true;
  }
  return false;
}

// With TARNIX_OVERLAY_SHOTS naming a folder, the first monitor as a person sees it.
void screenshot(const std::string& name) {
  const char* folder = std::getenv("TARNIX_OVERLAY_SHOTS");
  if (!folder || !*folder) return;
  std::this_thread::sleep_for(400ms);  // the entry animation, for the picture alone
  testing::run_command({"import", "-window", "root", "-crop", "1920x1080+0+0", "+repage",
                        std::string(folder) + "/" + name + ".png"});
}

TEST_F(OverlayOnX, EveryPillKindAndTheResultAreDrawnAtTheirPlacesUnderACompositor) {
  testing::ChildProcess compositor({"xcompmgr"}, {.quiet = true});
  ASSERT_TRUE(eventually([&] { return x_->composited(); }));
  unsigned long desktop = 0;
  ASSERT_TRUE(eventually([&] {
    desktop = x_->pixel(960, 1000);
    return desktop != 0 && holds_for([&] { return x_->pixel(960, 1000) == desktop; }, 300ms);
  }));
  run([&](OverlayManager& overlay) {
    const std::vector<XWindowId> w = overlay_windows(overlay);
    ASSERT_EQ(w.size(), 2u);
    x_->under_pointer(30, 30);
    overlay.update_active_monitor();
    using workflow::StatusKind;
    const std::pair<StatusKind, const char*> kinds[] = {
        {StatusKind::TextCaptured, "textCaptured"}, {StatusKind::Recording, "recording"},
        {StatusKind::Processing, "processing"},     {StatusKind::Done, "done"},
        {StatusKind::Error, "error"}};
    for (const auto& [kind, name] : kinds) {
      SCOPED_TRACE(name);
      overlay.set_pill(workflow::Status{
          kind, kind == StatusKind::Error ? std::string("No API key") : std::string("Fix")});
      EXPECT_TRUE(eventually([&] {
        overlay.broadcast();  // until the page listens
        return drawn_on_column(*x_, 960, 880, 1080, desktop);
      })) << "the pill at the bottom centre";
      EXPECT_FALSE(drawn_on_column(*x_, 960, 0, 700, desktop)) << "nothing above it";
      screenshot(std::string("pill-") + name);
    }
    overlay.show_result("Fix", "Fixed text: the quick brown fox jumps over the lazy dog.");
    overlay.pin_result();
    EXPECT_TRUE(eventually([&] { return drawn_on_column(*x_, 1800, 700, 1080, desktop); }))
        << "the panel at the bottom right";
    // The result hides the pill: a transparent view must not keep what it drew before.
    EXPECT_TRUE(eventually([&] { return !drawn_on_column(*x_, 960, 880, 1080, desktop); }))
        << "the pill that went away left pixels behind";
    screenshot("result-panel");
  });
}

}  // namespace
}  // namespace tarnix::overlay
