// See-through windows of the GTK backend on a real X server (Xvfb alone, with-display.sh):
// without a compositing manager a window is shaped to the boxes its page shows, and the
// rest of it lets the desktop show and take the clicks; under one it is whole. While such a
// window takes the pointer, Escape is its page's; at every other time it reaches the
// application with the focus. The page's colour scheme follows GTK's dark preference. The
// checks run on a worker thread while the main thread runs the GTK loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "child_process.h"
#include "eventually.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/page_parts.h"
#include "test_context.h"
#include "text_window.h"
#include "x_probe.h"

namespace tarnix::shell {
namespace {

using namespace std::chrono_literals;
using Box = testing::XBox;
using Boxes = std::vector<Box>;
using testing::eventually;
using testing::XWindowId;

// --- the reading of the page's reply ---

struct PartsCase {
  const char* reply;
  std::optional<Boxes> parts;  // absent: the reply is ignored
};

// Builds a JSON array of `n` unit boxes for the size limits, with a comma before every box but the
// first: n = 2 gives "[[0,0,1,1],[0,0,1,1]]" and n = 0 gives "[]".
std::string many_boxes(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::string("[0,0,1,1]");
  return out + "]";
}

// Each reply is read against a 600x400 window. Edges are rounded outward: [10.5,20.25,100,40.5]
// spans 10.5..110.5 by 20.25..60.75 and so becomes 10,20 101x41. Boxes are then clipped to the
// window. Boxes left empty are dropped, but one bad box, such as a negative size, a missing or
// non-number field, or a number that overflows a double like 1e999, voids the whole reply.
TEST(PageParts, ClippedToTheWindowAndMalformedRepliesIgnored) {
  const PartsCase cases[] = {
      {"[]", Boxes{}},
      {"[[20,30,200,40],[100,100,300,150]]", Boxes{{20, 30, 200, 40}, {100, 100, 300, 150}}},
      {"[[10.5,20.25,100,40.5]]", Boxes{{10, 20, 101, 41}}},
      {"[[550,350,200,200]]", Boxes{{550, 350, 50, 50}}},
      {"[[-50,-10,100,20]]", Boxes{{0, 0, 50, 10}}},
      {"[[700,0,10,10],[0,0,0,5]]", Boxes{}},
      {"[[-1e300,-1e300,1e308,1e308]]", Boxes{{0, 0, 600, 400}}},
      {"[[0,0,10,-5]]", std::nullopt},
      {"[[0,0,10]]", std::nullopt},
      {"[[0,0,10,\"5\"]]", std::nullopt},
      {"[[0,0,10,null]]", std::nullopt},
      {"{\"x\":1}", std::nullopt},
      {"[[0,0,1,1]", std::nullopt},
      {"", std::nullopt},
      {"[[0,0,1,1e999]]", std::nullopt},
  };
  // `expected` is the optional set of boxes: empty when the reply must be ignored.
  for (const auto& [reply, expected] : cases) {
    SCOPED_TRACE(reply);
    const auto parts = gtk::parse_page_parts(reply, 600, 400);
    // Presence must match before contents are compared, or dereferencing below would fail.
    ASSERT_EQ(parts.has_value(), expected.has_value());
    if (!parts) continue;
    Boxes got;
    // Converts the parsed rectangles into the same four-int boxes the table uses, so one equality
    // checks order and values.
    for (const auto& r : *parts) got.push_back({r.x, r.y, r.width, r.height});
    EXPECT_EQ(got, *expected);
  }
}

// Exactly kMaxPageParts boxes pass and one more voids the reply. An empty array padded past
// kMaxPagePartsReply is refused for its length alone. An unclosed nesting that fills the limit is
// refused too.
TEST(PageParts, TooManyBoxesOrTooLongAReplyIsIgnored) {
  EXPECT_TRUE(gtk::parse_page_parts(many_boxes(gtk::kMaxPageParts), 600, 400).has_value());
  EXPECT_FALSE(gtk::parse_page_parts(many_boxes(gtk::kMaxPageParts + 1), 600, 400).has_value());
  const std::string padded = "[" + std::string(gtk::kMaxPagePartsReply, ' ') + "]";
  EXPECT_FALSE(gtk::parse_page_parts(padded, 600, 400).has_value());
  const std::string deep(gtk::kMaxPagePartsReply, '[');
  EXPECT_FALSE(gtk::parse_page_parts(deep, 600, 400).has_value());
}

// --- on the X server ---

constexpr unsigned long kDesktop = 0x3366cc;
constexpr unsigned long kBoxColour = 0xe01010;  // parts.css
constexpr const char* kTitle = "See-through";
constexpr const char* kLabel = "see-through";

// Each test gets a fresh probe of the X server and paints the root window with kDesktop, so a
// pixel read tells the desktop apart from a box drawn in kBoxColour.
class SeeThroughOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    x_.emplace();
    x_->paint_desktop(kDesktop);
  }

  // The program with one see-through window of `page`; `checks` runs on a worker thread.
  void run(const char* page, const std::function<void(const App&)>& checks) {
    // The backend, runtime and app are built anew for each test; any failure here ends the test
    // before the loop runs.
    auto backend = make_gtk_backend();
    ASSERT_TRUE(backend.has_value()) << backend.error();
    auto rt = runtime::Runtime::create(1, 1);
    Builder builder(std::move(*backend), *rt);
    // Pages report through a "report" command. Its reply is resolved at once and its arguments are
    // kept under the mutex, because the worker thread reads `reports_` while commands arrive.
    // Returning false leaves other commands to other handlers.
    builder.invoke_handler([this](const App&, PageCommand c) {
      if (c.name != "report") return false;
      c.reply.resolve(nullptr);
      std::lock_guard lock(mutex_);
      reports_.push_back(c.args);
      return true;
    });
    auto app = builder.build(test_context());
    ASSERT_TRUE(app.has_value()) << app.error();
    std::thread script;
    // `run` blocks the main thread in the GTK loop until the worker calls exit. The window is
    // built only on the Ready event.
    app->run([&](const App& a, const RunEvent& e) {
      if (e.kind != RunEvent::Kind::Ready) return;
      // The 600x400 size here is the bound that parse_page_parts clips to. The window is unfocused
      // so that keys stay with whichever client holds the focus.
      auto built = a.build_window({.label = kLabel,
                                   .page = page,
                                   .title = kTitle,
                                   .inner_size = LogicalSize{600, 400},
                                   .resizable = false,
                                   .transparent = true,
                                   .decorations = false,
                                   .focused = false});
      EXPECT_TRUE(built.has_value());
      // `a` is copied into the worker because it outlives the Ready callback. Calling exit after
      // the checks is what lets `app->run` return.
      script = std::thread([&, a] {
        checks(a);
        a.exit(0);
      });
    });
    // Joined only after `run` returns, since the worker's exit is what ends the loop.
    script.join();
    rt->shutdown(std::chrono::seconds(2));
    app->shutdown();
  }

  // Counts reports whose "what" field matches; a report lacking the field counts as "".
  std::size_t count(const std::string& what) {
    std::lock_guard lock(mutex_);
    return std::count_if(reports_.begin(), reports_.end(),
                         [&](const Json& r) { return r.value("what", "") == what; });
  }
  // Scans from the newest report back, so the latest state wins.
  std::optional<Json> last(const std::string& what) {
    std::lock_guard lock(mutex_);
    for (auto it = reports_.rbegin(); it != reports_.rend(); ++it) {
      if (it->value("what", "") == what) return *it;
    }
    return std::nullopt;
  }

  // The window, once mapped, with its page ready for updates.
  XWindowId x_window() {
    std::vector<XWindowId> w;
    // Waits for exactly one mapped window with the title and for the page to have reported
    // "ready", so updates sent next are not lost.
    EXPECT_TRUE(eventually([&] { return (w = x_->mapped(kTitle)).size() == 1 && count("ready") > 0; }));
    // 0 stands for no window; callers assert against it.
    return w.empty() ? 0 : w.front();
  }
  static void show(const App& app, const Json& boxes) {
    EXPECT_TRUE(app.emit_to(kLabel, "overlay-update", boxes));
  }
  ::testing::AssertionResult shape_becomes(XWindowId w, const Boxes& expected) {
    Boxes got;
    if (eventually([&] { return (got = x_->bounding_shape(w)) == expected; })) {
      return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure() << "the shape is";
    for (const Box& b : got) failure << " [" << b[0] << "," << b[1] << " " << b[2] << "x" << b[3] << "]";
    return failure;
  }

  std::optional<testing::XProbe> x_;
  std::mutex mutex_;
  std::vector<Json> reports_;
};

TEST_F(SeeThroughOnX, WithoutACompositorOnlyThePillAndPanelShowAndTakeThePointer) {
  ASSERT_FALSE(x_->composited());
  run("parts.html", [&](const App& app) {
    const XWindowId w = x_window();
    ASSERT_NE(w, 0u);
    EXPECT_EQ(x_->bounding_shape(w), Boxes{}) << "nothing shown yet";
    const Box frame = x_->frame(w);
    // The frame's origin turns window coordinates into screen coordinates for pixel and pointer
    // checks.
    const int ox = frame[0], oy = frame[1];

    // The layer sits at (10, 20) within the page; the other boxes are not the pill or panel.
    show(app, Json::array({Json::array({"pill", 20, 30, 200, 40}),
                           Json::array({"panel", 100, 100, 300, 150}),
                           Json::array({"other", 400, 0, 50, 50}),
                           Json::array({"pill hidden", 0, 300, 50, 50})}));
    // The layer's offset of (10, 20) moves the pill from (20,30) to (30,50) and the panel from
    // (100,100) to (110,120). Only the "pill" and "panel" boxes make it into the shape.
    EXPECT_TRUE(shape_becomes(w, {{30, 50, 200, 40}, {110, 120, 300, 150}}))
        << "where the boxes end up, not where their entry animation starts";
    EXPECT_TRUE(eventually([&] { return x_->pixel(ox + 200, oy + 200) == kBoxColour; }))
        << "the panel is drawn";
    EXPECT_EQ(x_->pixel(ox + 500, oy + 300), kDesktop) << "the desktop shows beside it";
    // (430, 40) lies inside the "other" box once offset, which spans 410..460 by 20..70.
    EXPECT_EQ(x_->pixel(ox + 430, oy + 40), kDesktop) << "a box that is neither pill nor panel";
    EXPECT_EQ(x_->under_pointer(ox + 200, oy + 200), w);
    EXPECT_EQ(x_->under_pointer(ox + 500, oy + 300), 0u) << "the click reaches the desktop";

    show(app, Json::array({Json::array({"panel", 550, 330, 200, 200})}));
    // (550,330) plus the offset is (560,350). The 200x200 box is cut at 600x400, leaving 40x50.
    EXPECT_TRUE(shape_becomes(w, {{560, 350, 40, 50}})) << "clipped to the window";

    show(app, Json::array());
    EXPECT_TRUE(shape_becomes(w, {}));
    EXPECT_EQ(x_->pixel(ox + 570, oy + 370), kDesktop);
  });
}

TEST_F(SeeThroughOnX, AWindowIsWholeWhileACompositorRunsAndShapedAgainWhenItStops) {
  run("parts.html", [&](const App& app) {
    const XWindowId w = x_window();
    ASSERT_NE(w, 0u);
    show(app, Json::array({Json::array({"pill", 20, 30, 200, 40})}));
    ASSERT_TRUE(shape_becomes(w, {{30, 50, 200, 40}}));
    {
      // xcompmgr runs only for this block. Its end at the brace lets the test check that the shape
      // comes back.
      testing::ChildProcess compositor({"xcompmgr"}, {.quiet = true});
      ASSERT_TRUE(eventually([&] { return x_->composited(); }));
      EXPECT_TRUE(shape_becomes(w, {{0, 0, 600, 400}}));
    }
    ASSERT_TRUE(eventually([&] { return !x_->composited(); }));
    EXPECT_TRUE(shape_becomes(w, {{30, 50, 200, 40}}));
  });
}

// An idle window's view is hidden, so that WebKit frees its drawing buffers; whatever is
// sent to the page shows it again.
TEST_F(SeeThroughOnX, APageThatShowsNothingIsHiddenUntilItIsSentSomething) {
  run("parts.html", [&](const App& app) {
    const XWindowId w = x_window();
    ASSERT_NE(w, 0u);
    // Before any "visibility" report the state comes from the "ready" report; with neither it is
    // "".
    const auto visibility = [&] {
      std::optional<Json> r = last("visibility");
      if (!r) r = last("ready");
      return r ? r->value("state", "") : std::string();
    };
    EXPECT_TRUE(eventually([&] { return visibility() == "hidden"; })) << "nothing shown yet";
    EXPECT_EQ(x_->mapped(kTitle).size(), 1u) << "the window itself stays";

    show(app, Json::array({Json::array({"pill", 20, 30, 200, 40})}));
    EXPECT_TRUE(shape_becomes(w, {{30, 50, 200, 40}}));
    const Box frame = x_->frame(w);
    EXPECT_TRUE(eventually([&] { return x_->pixel(frame[0] + 100, frame[1] + 70) == kBoxColour; }))
        << "the pill is drawn";
    EXPECT_EQ(visibility(), "visible");

    show(app, Json::array());
    EXPECT_TRUE(shape_becomes(w, {}));
    EXPECT_TRUE(eventually([&] { return visibility() == "hidden"; })) << "nothing shows again";

    EXPECT_TRUE(app.emit_to(kLabel, "poke", nullptr));
    EXPECT_TRUE(eventually([&] { return count("poked") == 1; }));
    EXPECT_TRUE(eventually([&] { return visibility() == "visible"; }))
        << "an event that is not an update shows the page too";
    // Waits a second so a late hide would show up in the next check.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(visibility(), "visible") << "and only an update that leaves nothing hides it";
  });
}

// Keys typed as a person types them: a tap, or a hold with the server's key repeat on.
void tap_escape() { testing::run_command({"xdotool", "key", "Escape"}); }
// Key repeat is switched on so the 0.8 s hold sends repeated presses. The page must still count
// them as one.
void hold_escape() {
  testing::run_command({"xset", "r", "on"});
  testing::run_command({"xdotool", "keydown", "Escape", "sleep", "0.8", "keyup", "Escape"});
}

TEST_F(SeeThroughOnX, EscapeIsThePagesOnlyWhileItsWindowTakesThePointer) {
  // The text window stands in for the application that holds the focus and records the keys that
  // reach it.
  testing::TextWindow field(std::getenv("DISPLAY"));
  run("parts.html", [&](const App& app) {
    ASSERT_NE(x_window(), 0u);
    const std::optional<Window> see_through = app.window(kLabel);
    ASSERT_TRUE(see_through);
    // While cursor events are ignored, the see-through window does not take the pointer, so Escape
    // must go past it.
    ASSERT_TRUE(see_through->set_ignore_cursor_events(true));
    tap_escape();
    EXPECT_EQ(field.key_presses(1), (std::vector<std::string>{"Escape 0"}))
        << "nothing shows: Escape reaches the application";

    ASSERT_TRUE(see_through->set_ignore_cursor_events(false));
    hold_escape();
    tap_escape();
    // The hold plus the tap make two escapes; repeats from the hold add none.
    EXPECT_TRUE(eventually([&] { return count("escape") == 2; }))
        << "a hold is one press, then a tap";

    ASSERT_TRUE(see_through->set_ignore_cursor_events(true));
    tap_escape();
    EXPECT_EQ(field.key_presses(2).size(), 2u) << "let go: Escape reaches the application again";
    // Still two, so the last tap did not reach the page.
    EXPECT_EQ(count("escape"), 2u);
  });
}

TEST_F(SeeThroughOnX, ThePagesColourSchemeFollowsTheDarkPreferenceWhileRunning) {
  run("theme.html", [&](const App& app) {
    auto dark_is = [&](bool dark) {
      // A report without "dark" defaults to the opposite value, so a missing field never counts as
      // a match.
      return eventually([&] {
        const auto r = last("scheme");
        return r && r->value("dark", !dark) == dark;
      });
    };
    // GTK settings are changed only on the main thread, where the GTK loop runs. `value` is
    // captured by copy because the lambda runs later.
    auto set = [&](const char* property, auto value) {
      app.post_to_main([property, value] {
        g_object_set(gtk_settings_get_default(), property, value, nullptr);
      });
    };
    ASSERT_TRUE(dark_is(false));
    // "poke" is not an update, and by the test above such an event makes a hidden page visible
    // again.
    EXPECT_TRUE(app.emit_to(kLabel, "poke", nullptr));
    set("gtk-application-prefer-dark-theme", TRUE);
    EXPECT_TRUE(dark_is(true));
    set("gtk-application-prefer-dark-theme", FALSE);
    EXPECT_TRUE(dark_is(false));
    set("gtk-theme-name", "Adwaita-dark");
    EXPECT_TRUE(dark_is(true));
    set("gtk-theme-name", "Adwaita");
    EXPECT_TRUE(dark_is(false));
  });
}

}  // namespace
}  // namespace tarnix::shell
