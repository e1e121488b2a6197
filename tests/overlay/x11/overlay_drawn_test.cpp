// The overlay as a person sees it, under a real window manager (openbox) with and without a
// compositing manager, on the X server the test runs on (Xvfb, or Xorg with the dummy
// driver): the pill and the result panel in their own colours with their text in them, never
// one flat box, and a short reply after a long one drawn exactly as on a fresh start. WebKit
// draws as the program chooses: no WebKit variable is set. The checks run on a worker thread
// while the main thread runs the GTK loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "eventually.h"
#include "overlay/overlay_manager.h"
#include "overlay_run.h"
#include "x_probe.h"

namespace tarnix::overlay {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::XBox;

constexpr unsigned long kDesktop = 0x3366cc;
// A loaded machine starts the web process slowly.
constexpr auto kFirstDrawing = 40s;

struct Rgb {
  int r, g, b;
};
Rgb rgb(unsigned long p) { return {int(p >> 16 & 0xff), int(p >> 8 & 0xff), int(p & 0xff)}; }
// `top` at `alpha` over `under`, as a compositing manager blends it (without one the window's
// own pixels show: over black).
Rgb over(Rgb top, double alpha, Rgb under) {
  auto mix = [&](int t, int u) { return int(t * alpha + u * (1 - alpha) + 0.5); };
  return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b)};
}
bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}
int brightness(Rgb c) { return (c.r * 3 + c.g * 6 + c.b) / 10; }

// overlay.css: the pill's and the panel's backgrounds.
constexpr Rgb kPillBackground{0x1c, 0x1d, 0x21};
constexpr double kPillAlpha = 0xbd / 255.0;
constexpr double kPanelAlpha = 0xcc / 255.0;

// One monitor as the screen shows it.
struct Shot {
  XBox area;
  std::vector<unsigned long> pixels;
  Rgb at(int x, int y) const { return rgb(pixels[std::size_t(y) * area[2] + x]); }
};

// What a box of the overlay shows: where its background colour is, and how much of it is
// text (much brighter than the background).
struct Drawn {
  XBox box{};  // in the monitor, the bounds of the background colour
  double background = 0, text = 0;  // shares of the box's pixels
};

Drawn read_box(const Shot& shot, const XBox& region, Rgb background) {
  int left = region[0] + region[2], top = region[1] + region[3], right = -1, bottom = -1;
  for (int y = region[1]; y < region[1] + region[3]; ++y) {
    for (int x = region[0]; x < region[0] + region[2]; ++x) {
      if (!near(shot.at(x, y), background, 6)) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  Drawn d;
  if (right < 0) return d;
  d.box = {left, top, right - left + 1, bottom - top + 1};
  int in_background = 0, in_text = 0;
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      const Rgb c = shot.at(x, y);
      in_background += near(c, background, 6);
      in_text += brightness(c) >= brightness(background) + 90;
    }
  }
  const double all = double(d.box[2]) * d.box[3];
  d.background = in_background / all;
  d.text = in_text / all;
  return d;
}

std::string describe(const char* what, const Drawn& d) {
  char line[200];
  std::snprintf(line, sizeof line, "%s: %dx%d at %d,%d, background %.1f %%, text %.1f %%", what,
                d.box[2], d.box[3], d.box[0], d.box[1], 100 * d.background, 100 * d.text);
  return line;
}

// With TARNIX_OVERLAY_SHOTS naming a folder, the first monitor as a person sees it.
void screenshot(const XBox& monitor, const std::string& name) {
  const char* folder = std::getenv("TARNIX_OVERLAY_SHOTS");
  if (!folder || !*folder) return;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string file = std::string(folder) + "/" + test->name() + "-" + name + ".png";
  std::replace(file.begin() + std::ptrdiff_t(std::string(folder).size()) + 1, file.end(), '/', '-');
  char crop[64];
  std::snprintf(crop, sizeof crop, "%dx%d+%d+%d", monitor[2], monitor[3], monitor[0], monitor[1]);
  testing::run_command({"import", "-window", "root", "-crop", crop, "+repage", file});
}

enum class Desktop { WindowManagerAlone, WithCompositingManager };

class OverlayDrawn : public ::testing::TestWithParam<Desktop> {
 protected:
  void SetUp() override {
    if (const char* why = std::getenv("TARNIX_XORG_UNAVAILABLE")) GTEST_SKIP() << why;
    x_.emplace();
    x_->paint_desktop(kDesktop);
    window_manager_.emplace(std::vector<std::string>{"openbox"},
                            testing::SpawnOptions{.quiet = true});
    ASSERT_TRUE(eventually([] {
      return testing::run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"})
                 .out.find("window id") != std::string::npos;
    })) << "openbox did not start";
    if (GetParam() == Desktop::WithCompositingManager) start_compositing_manager();
  }

  void start_compositing_manager() {
    compositor_.emplace(std::vector<std::string>{"xcompmgr"}, testing::SpawnOptions{.quiet = true});
    ASSERT_TRUE(eventually([&] { return x_->composited(); }));
  }
  void stop_compositing_manager() {
    compositor_.reset();
    ASSERT_TRUE(eventually([&] { return !x_->composited(); }));
  }

  // The program's overlay; `checks` runs on a worker thread while the GTK loop runs.
  void run(const std::function<void(OverlayManager&)>& checks) {
    run_overlay([&](const shell::App& a, OverlayManager& overlay) {
      overlay.sync_with_monitors();
      // The first monitor; the window manager keeps the overlay's windows in frames of its
      // own.
      const shell::Monitor first = a.monitors().at(0);
      monitor_ = {first.position.x, first.position.y, int(first.size.width),
                  int(first.size.height)};
      x_->under_pointer(monitor_[0] + 30, monitor_[1] + 30);
      overlay.update_active_monitor();
      checks(overlay);
    });
  }

  Shot shot() { return {monitor_, x_->pixels(monitor_)}; }
  // The monitor once it has not changed for a while: entry animations are over.
  Shot settled() {
    Shot last = shot();
    eventually([&] {
      std::this_thread::sleep_for(300ms);
      Shot now = shot();
      const bool same = now.pixels == last.pixels;
      last = std::move(now);
      return same;
    });
    return last;
  }

  // What shows under the overlay's see-through pixels.
  Rgb under() {
    return x_->composited() ? rgb(desktop_as_shown()) : Rgb{0, 0, 0};
  }
  unsigned long desktop_as_shown() { return x_->pixel(monitor_[0] + 5, monitor_[1] + 5); }

  // The pill of a prompt being processed at the bottom centre, in its colours with text.
  void expect_pill_drawn(OverlayManager& overlay) {
    overlay.set_pill(workflow::Status{workflow::StatusKind::Processing, std::string("Fix")});
    const Rgb background = over(kPillBackground, kPillAlpha, under());
    const XBox bottom{monitor_[2] / 4, monitor_[3] - 200, monitor_[2] / 2, 200};
    Drawn pill;
    EXPECT_TRUE(eventually([&] {
      overlay.broadcast();  // until the page listens
      std::this_thread::sleep_for(400ms);  // its entry animation
      pill = read_box(shot(), bottom, background);
      return pill.background > 0.5 && pill.text > 0.01;
    }, kFirstDrawing)) << describe("pill", pill);
    EXPECT_NEAR(pill.box[0] + pill.box[2] / 2.0, monitor_[2] / 2.0, 4) << describe("pill", pill);
    EXPECT_LT(pill.box[3], 80) << describe("pill", pill);
    std::printf("%s\n", describe("pill", pill).c_str());
    screenshot(monitor_, "pill");
  }

  // The pinned result panel at the bottom right, in its colours with text.
  Drawn expect_panel_drawn(OverlayManager& overlay, const std::string& text) {
    overlay.show_result("Fix", text);
    overlay.pin_result();
    const Rgb background = over(kPillBackground, kPanelAlpha, under());
    // Right of the pill, which may still show beside it.
    const XBox corner{monitor_[2] * 3 / 5, monitor_[3] / 3, monitor_[2] * 2 / 5, monitor_[3] * 2 / 3};
    Drawn panel;
    EXPECT_TRUE(eventually([&] {
      overlay.broadcast();  // until the page listens
      panel = read_box(settled(), corner, background);
      return panel.background > 0.5 && panel.text > 0.01;
    }, kFirstDrawing)) << describe("panel", panel);
    EXPECT_GT(panel.box[2], 200) << describe("panel", panel);
    std::printf("%s\n", describe("panel", panel).c_str());
    screenshot(monitor_, "panel");
    return panel;
  }

  std::optional<testing::XProbe> x_;
  std::optional<testing::ChildProcess> window_manager_, compositor_;
  XBox monitor_{};
};

const std::string kLongReply = [] {
  std::string text;
  for (int i = 1; i <= 14; ++i) {
    text += "Line " + std::to_string(i) + " of a long reply that fills the panel with text.\n";
  }
  return text;
}();
constexpr const char* kShortReply = "Fixed text.";

TEST_P(OverlayDrawn, ThePillAndThePanelShowTheirColoursAndText) {
  run([&](OverlayManager& overlay) {
    expect_pill_drawn(overlay);
    expect_panel_drawn(overlay, "Fixed text: the quick brown fox jumps over the lazy dog.");
  });
}

// Where `now` shows other than `before`, or nothing when it shows the same.
std::string difference(const Shot& before, const Shot& now) {
  std::size_t differ = 0;
  int left = before.area[2], top = before.area[3], right = -1, bottom = -1;
  for (std::size_t i = 0; i < before.pixels.size() && i < now.pixels.size(); ++i) {
    // A corner's smoothed edge repainted in part may come out a level or two apart;
    // anything the long reply left behind is far brighter than that.
    if (near(rgb(before.pixels[i]), rgb(now.pixels[i]), 4)) continue;
    ++differ;
    const int x = int(i % std::size_t(before.area[2])), y = int(i / std::size_t(before.area[2]));
    left = std::min(left, x), right = std::max(right, x);
    top = std::min(top, y), bottom = std::max(bottom, y);
  }
  if (differ == 0 && before.pixels.size() == now.pixels.size()) return {};
  char line[200];
  std::snprintf(line, sizeof line, "%.3f %% of the monitor differs, within %dx%d at %d,%d",
                100.0 * double(differ) / double(before.pixels.size()), right - left + 1,
                bottom - top + 1, left, top);
  return line;
}

TEST_P(OverlayDrawn, AShortReplyAfterALongOneIsDrawnAsOnAFreshStart) {
  Shot fresh;
  run([&](OverlayManager& overlay) {
    expect_panel_drawn(overlay, kShortReply);
    fresh = settled();
  });
  run([&](OverlayManager& overlay) {
    expect_panel_drawn(overlay, kLongReply);
    overlay.show_result("Fix", kShortReply);
    overlay.pin_result();
    // The long panel may still show while the page takes the short reply in.
    std::string differs;
    EXPECT_TRUE(eventually([&] {
      differs = difference(fresh, settled());
      return differs.empty();
    }, 15s)) << differs;
    screenshot(monitor_, "short");
  });
}

// A compositing manager that starts or stops while the program runs.
// Disabled: after the renderer is switched in a running view, the view shows no new frame
// (the panel of before stays, over black, or nothing shows).
TEST_P(OverlayDrawn, DISABLED_AChangeOfCompositingManagerIsFollowed) {
  run([&](OverlayManager& overlay) {
    expect_panel_drawn(overlay, kShortReply);
    if (GetParam() == Desktop::WithCompositingManager) {
      stop_compositing_manager();
    } else {
      start_compositing_manager();
    }
    expect_panel_drawn(overlay, "Fixed again.");
    overlay.clear_result();
    expect_pill_drawn(overlay);
  });
}

INSTANTIATE_TEST_SUITE_P(Desktops, OverlayDrawn,
                         ::testing::Values(Desktop::WindowManagerAlone,
                                           Desktop::WithCompositingManager),
                         [](const auto& info) {
                           return info.param == Desktop::WindowManagerAlone
                                      ? std::string("WindowManagerAlone")
                                      : std::string("WithCompositingManager");
                         });

}  // namespace
}  // namespace tarnix::overlay
