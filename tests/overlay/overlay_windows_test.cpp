/*
 * Tests how the manager turns monitors into overlay windows, read back from the headless backend's
 * records. Each monitor gets one window, labelled by its index, placed and sized in points,
 * meaning physical pixels divided by the monitor's scale. Later syncs reuse records by index. They
 * move only changed windows, keep records for monitors that went away, and build again any window
 * whose build failed. The active monitor comes from the pointer, and only the active window takes
 * the pointer while a result shows.
 */
#include <cmath>
#include <limits>

#include "overlay_fixture.h"

namespace tarnix::overlay {
namespace {

using Record = shell::HeadlessBackend::WindowRecord;

class OverlayWindows : public OverlayFixture {
 protected:
  // When the label has no window, a static empty Record is returned so callers can read its fields
  // after the failed EXPECT_NE without dereferencing null.
  const Record& window(const std::string& label) {
    const Record* w = backend().window(label);
    EXPECT_NE(w, nullptr) << label;
    static const Record none;
    return w ? *w : none;
  }
  // Where the window is, in top-left coordinates, from what the shell was told.
  OverlayWindow placed(const std::string& label) {
    const Record& w = window(label);
    const double primary_height = 1080;  // the first monitor of every case below
    // A window whose size or origin was never set comes back as all -1, so the comparison fails
    // visibly instead of reading empty optionals.
    if (!w.content_size || !w.frame_origin) return {label, -1, -1, -1, -1};
    // The shell's frame origin counts y upward from the primary's bottom, so top-left y = 1080 -
    // origin.y - height; overlay-1 below has origin y 1080 - 100 - 720 = 260, which maps back to
    // 100.
    return {label, w.frame_origin->x, primary_height - w.frame_origin->y - w.content_size->height,
            w.content_size->width, w.content_size->height};
  }
};

TEST_F(OverlayWindows, ReadyGivesEachMonitorAPlacedRaisedClickThroughWindow) {
  // At scale 2.0 the second monitor, 2560x1440 at 1920,200, becomes 1280x720 at 960,100 in points,
  // position included.
  backend().set_monitors({monitor(0, 0, 1920, 1080), monitor(1920, 200, 2560, 1440, 2.0)});
  sync();
  const std::vector<OverlayWindow> expected = {{"overlay-0", 0, 0, 1920, 1080},
                                               {"overlay-1", 960, 100, 1280, 720}};
  EXPECT_EQ(overlay().windows(), expected);
  for (const OverlayWindow& w : expected) {
    const Record& r = window(w.label);
    EXPECT_EQ(placed(w.label), w);
    EXPECT_EQ(r.settings.page, "overlay.html");
    EXPECT_EQ(r.settings.title, "Tarnix Overlay");
    EXPECT_FALSE(r.settings.visible);
    EXPECT_FALSE(r.settings.focused);
    EXPECT_FALSE(r.settings.decorations);
    EXPECT_FALSE(r.settings.resizable);
    EXPECT_FALSE(r.settings.shadow);
    EXPECT_TRUE(r.settings.transparent);
    EXPECT_TRUE(r.settings.always_on_top);
    EXPECT_FALSE(r.settings.inner_size.has_value());
    EXPECT_TRUE(r.visible);
    EXPECT_FALSE(r.focused);
    EXPECT_EQ(r.focus_calls, 0);
    EXPECT_TRUE(r.ignores_cursor);
    EXPECT_TRUE(r.all_workspaces);
    EXPECT_TRUE(r.floating);
    // Windows are built hidden and unfocused, then shown and raised without ever taking focus.
    EXPECT_EQ(r.raises, 2);  // when placed, and the pass at the end of the sync
  }
}

TEST_F(OverlayWindows, LaterSyncsBuildNewMonitorsMoveChangedOnesAndKeepTheRest) {
  backend().set_monitors({monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 1024)});
  sync();
  struct Case {
    const char* name;
    std::vector<shell::Monitor> monitors;
    std::vector<OverlayWindow> records;
    std::vector<int> frames_set;  // per window, in label order, since the start
  } cases[] = {
      {"unchanged",
       {monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 1024)},
       {{"overlay-0", 0, 0, 1920, 1080}, {"overlay-1", 1920, 0, 1280, 1024}},
       {1, 1}},
      {"second moved",
       {monitor(0, 0, 1920, 1080), monitor(0, 1080, 1280, 1024)},
       {{"overlay-0", 0, 0, 1920, 1080}, {"overlay-1", 0, 1080, 1280, 1024}},
       {1, 2}},
      {"a third attached",
       {monitor(0, 0, 1920, 1080), monitor(0, 1080, 1280, 1024), monitor(-800, 0, 800, 600)},
       {{"overlay-0", 0, 0, 1920, 1080},
        {"overlay-1", 0, 1080, 1280, 1024},
        {"overlay-2", -800, 0, 800, 600}},
       {1, 2, 1}},
      {"two removed",
       {monitor(0, 0, 1920, 1080)},
       {{"overlay-0", 0, 0, 1920, 1080},
        {"overlay-1", 0, 1080, 1280, 1024},
        {"overlay-2", -800, 0, 800, 600}},
       {1, 2, 1}},
  };
  // The constructor's first sync counts as one.
  int syncs = 1;
  for (const Case& c : cases) {
    backend().set_monitors(c.monitors);
    sync();
    ++syncs;
    EXPECT_EQ(overlay().windows(), c.records) << c.name;
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      const std::string& label = c.records[i].label;
      // content_size_calls counts how often each frame was set since the start. An unchanged sync
      // sets nothing, the moved window gets one more, and a removed monitor leaves its record and
      // frame as they were.
      EXPECT_EQ(window(label).content_size_calls, c.frames_set[i]) << c.name << " " << label;
      EXPECT_EQ(placed(label), c.records[i]) << c.name;
    }
    // Each sync raises every window once, on top of the raise made at placement.
    EXPECT_EQ(window("overlay-0").raises, syncs + 1) << c.name << ": every sync raises all";
  }
  // Each label was built exactly once, so reused records never rebuild their windows.
  EXPECT_EQ(backend().built_windows(),
            (std::vector<std::string>{"overlay-0", "overlay-1", "overlay-2"}));
}

TEST_F(OverlayWindows, AFailedBuildKeepsItsRecordAndIsTriedAgainAtTheNextSync) {
  backend().set_monitors({monitor(0, 0, 1920, 1080)});
  backend().fail_next_window_build("no display");
  sync();
  // The record exists even though the build failed.
  EXPECT_EQ(overlay().windows(), (std::vector<OverlayWindow>{{"overlay-0", 0, 0, 1920, 1080}}));
  EXPECT_EQ(backend().window("overlay-0"), nullptr);
  // Broadcasting to a label without a window is skipped without failing.
  overlay().broadcast();  // a label without a window gets nothing, and nothing fails

  // The next sync builds the missing window, shows it and makes it click-through.
  sync();
  EXPECT_EQ(placed("overlay-0"), (OverlayWindow{"overlay-0", 0, 0, 1920, 1080}));
  EXPECT_TRUE(window("overlay-0").visible);
  EXPECT_TRUE(window("overlay-0").ignores_cursor);
}

TEST_F(OverlayWindows, AScaleThatIsNotAPositiveNormalNumberEndsTheProcess) {
  // The threadsafe style runs each death test in a freshly started child instead of forking the
  // running process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Zero, negative, subnormal, infinite and NaN scales must each abort with a failed check.
  for (const double scale : {0.0, -1.0, std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::infinity(), std::nan("")}) {
    backend().set_monitors({monitor(0, 0, 1920, 1080), monitor(1920, 0, 100, 100, scale)});
    EXPECT_DEATH(overlay().sync_with_monitors(), "check failed") << scale;
  }
}

// The second monitor spans x 1920 to 3199 and y 0 to 1023, so 3200 and y=1024 fall outside it. A
// pointer outside every rectangle, or no pointer at all, falls back to overlay-0.
TEST_F(OverlayWindows, ActiveMonitorIsTheFirstRecordUnderThePointer) {
  // Top-left edges inside, right and bottom edges outside; the pointer in physical pixels
  // of the primary monitor's scale.
  backend().set_monitors({monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 1024)});
  sync();
  struct Case {
    std::optional<shell::PhysicalPosition> pointer;
    const char* label;
  } cases[] = {
      {shell::PhysicalPosition{0, 0}, "overlay-0"},
      {shell::PhysicalPosition{1919, 1079}, "overlay-0"},
      {shell::PhysicalPosition{1920, 0}, "overlay-1"},
      {shell::PhysicalPosition{3199, 1023}, "overlay-1"},
      {shell::PhysicalPosition{3200, 10}, "overlay-0"},  // in no rectangle
      {shell::PhysicalPosition{2000, 1024}, "overlay-0"},
      {shell::PhysicalPosition{-1, 5}, "overlay-0"},
      {shell::PhysicalPosition{2000, 5}, "overlay-1"},
      {std::nullopt, "overlay-0"},
  };
  for (const Case& c : cases) {
    backend().set_cursor_position(c.pointer);
    overlay().update_active_monitor();
    EXPECT_EQ(overlay().active_label(), c.label)
        << (c.pointer ? std::to_string(c.pointer->x) + "," + std::to_string(c.pointer->y) : "none");
  }
}

TEST_F(OverlayWindows, ActiveMonitorFromAPointerOnAScaledPrimaryAndWithoutRecords) {
  // With no records at all, overlay-0 is still the active label.
  backend().set_monitors({});
  backend().set_cursor_position(shell::PhysicalPosition{10, 10});
  overlay().update_active_monitor();
  EXPECT_EQ(overlay().active_label(), "overlay-0");

  backend().set_monitors({monitor(0, 0, 2880, 1800, 2.0), monitor(2880, 0, 1920, 1080, 2.0)});
  sync();
  EXPECT_EQ(overlay().windows()[0], (OverlayWindow{"overlay-0", 0, 0, 1440, 900}));
  // The physical 2900 at the primary's scale of 2.0 is 1450 points, past the primary's 1440-point
  // width, so it lands on overlay-1.
  backend().set_cursor_position(shell::PhysicalPosition{2900, 10});  // 1450 points
  overlay().update_active_monitor();
  EXPECT_EQ(overlay().active_label(), "overlay-1");
}

TEST_F(OverlayWindows, OnlyTheActiveWindowTakesThePointerAndOnlyWhileAResultShows) {
  backend().set_monitors({monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 1024)});
  sync();
  // The pointer at x=2500 makes overlay-1 the active window.
  backend().set_cursor_position(shell::PhysicalPosition{2500, 500});
  auto ignoring = [&] {
    return std::vector<bool>{window("overlay-0").ignores_cursor,
                             window("overlay-1").ignores_cursor};
  };
  overlay().show_result("Fix", "text");
  EXPECT_EQ(ignoring(), (std::vector<bool>{true, false}));
  overlay().set_pill(workflow::Status{workflow::StatusKind::Processing, "Next"});
  // A new pill neither changes which window takes the pointer nor restores click-through.
  EXPECT_EQ(ignoring(), (std::vector<bool>{true, false})) << "a pill leaves the panel's rule";
  overlay().clear_result();
  // Clearing the result, or resetting, makes every window click-through again.
  EXPECT_EQ(ignoring(), (std::vector<bool>{true, true}));
  overlay().show_result("Fix", "text");
  overlay().reset();
  EXPECT_EQ(ignoring(), (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace tarnix::overlay
