/*
 * Tests that the overlay commands change the overlay manager and reach the overlay windows. The
 * fixture sets up two monitors and syncs the overlay, which gives one window per monitor. It makes
 * each window's page listen for overlay-update and recording-level. Tests run commands through the
 * shared command fixture and read what the windows received through sent(), which drains the
 * main-thread queue and drops events for the settings page. The manager's generation counter marks
 * a change of shown state: a case expects a new generation together with a fresh overlay-update
 * for every window, compared against updates_for_now(). Timed behaviour, such as the panel's
 * countdown and the pill's hide timer, is driven by advancing the runtime clock with rt_->run_for.
 */
#include <functional>

#include "commands/commands_fixture.h"
#include "overlay/overlay_manager.h"

namespace tarnix::commands::testing {
namespace {

using overlay::OverlayState;
using overlay::PillKind;

// The panel text test_result_panel must put up, compared verbatim in the table test below.
constexpr const char* kTestText =
    "This is a test of the result panel.\n\nIt uses your configured position, size, font "
    "size, and auto-dismiss duration. Click the panel to pin it, press Esc to dismiss.";

// The overlay windows of every monitor exist and their pages listen for the overlay's own
// events; what they get is told apart from the settings page's.
class OverlayCommands : public Commands {
 protected:
  // Monitor B starts at x 1920, just right of A's 1920-pixel width, so the two monitors do not
  // overlap.
  void SetUp() override {
    Commands::SetUp();
    backend().set_monitors({{"A", {0, 0}, {1920, 1080}, 1.0}, {"B", {1920, 0}, {1280, 1024}, 1.0}});
    overlay().sync_with_monitors();
    // Queued main tasks are run before the windows are looked up, so the assertions below see what
    // the sync created.
    backend().run_main_tasks();
    for (const char* label : {"overlay-0", "overlay-1"}) {
      ASSERT_NE(backend().window(label), nullptr) << label;
      for (const char* event : {overlay::kOverlayUpdateEvent, "recording-level"}) {
        // Each page subscribes with window scope; sent() tells the overlays' events apart from the
        // settings page's only by label.
        backend().page_invoke(label, "shell:event.listen", {{"event", event}, {"scope", "window"}});
      }
    }
    backend().run_main_tasks();
    // The subscriptions are processed first, then the log is cleared, so every test starts from no
    // delivered events.
    backend().clear_delivered_events();
  }

  // A countdown still running at shutdown would wake to find the manager gone; a reset ends
  // it at its next tick, which the fixture's closing run lets come.
  void TearDown() override {
    overlay().set_hovering(false);
    overlay().reset();
  }

  // The manager is app-managed state and is looked up on each call rather than kept in the
  // fixture.
  overlay::OverlayManager& overlay() { return app().state<overlay::OverlayManager>(); }

  // What the overlay windows got since the last look: "label event payload".
  std::vector<std::string> sent() {
    // Events a command queued only reach the delivered log once main tasks run, so this comes
    // before reading it.
    backend().run_main_tasks();
    std::vector<std::string> out;
    for (const auto& e : backend().delivered_events()) {
      // Only the settings page's events are dropped; events for any other label are kept.
      if (e.label != "settings") out.push_back(e.label + " " + e.event + " " + e.payload_text);
    }
    // Clearing makes each call report only what arrived since the previous one, so tests call
    // sent() and ignore its result to discard earlier output.
    backend().clear_delivered_events();
    return out;
  }
  // The overlay-update each window gets for the state that shows now.
  std::vector<std::string> updates_for_now() {
    // The expected payload comes from the current state and a copy of the settings, so it matches
    // whatever the last command left showing.
    const OverlayState s = overlay().state();
    const auto settings = state().settings.copy();
    std::vector<std::string> out;
    for (const char* label : {"overlay-0", "overlay-1"}) {
      // Only the window whose label equals active_label() gets true as the last argument, so the
      // two windows' payloads can differ.
      out.push_back(
          std::string(label) + " overlay-update " +
          overlay::overlay_payload(s.pill, s.result, settings, label == overlay().active_label()));
    }
    return out;
  }
  // Empty when no result panel shows; otherwise the panel's remaining_seconds, which the timing
  // tests follow tick by tick.
  std::optional<std::uint64_t> remaining() {
    auto result = overlay().state().result;
    if (!result) return std::nullopt;
    return result->remaining_seconds;
  }
};

TEST_F(OverlayCommands, ArgumentsAreCheckedBeforeTheOverlayChanges) {
  overlay().show_result("P", "text");
  // The update from show_result is discarded here, so anything the failing commands sent would
  // show in the final check.
  sent();
  const std::uint64_t generation = overlay().generation();
  EXPECT_EQ(failure("set_overlay_hovering", {{"hovering", "yes"}}),
            "invalid args `hovering` for command `set_overlay_hovering`: expected true or false, "
            "found a string");
  EXPECT_EQ(failure("report_recording_level", {}),
            "invalid args `level` for command `report_recording_level`: command "
            "report_recording_level missing required key level");
  EXPECT_FALSE(overlay().state().hovering);
  // A rejected command must not bump the generation or touch hovering, proving the arguments are
  // read before the manager is changed.
  EXPECT_EQ(overlay().generation(), generation);
  EXPECT_TRUE(sent().empty());
}

// Each case sets a starting state, runs one command, then checks the state, whether the generation
// moved, the windows' updates and the tray.
TEST_F(OverlayCommands, EachStateCommandChangesWhatShowsAndTellsTheWindows) {
  struct Case {
    const char* what;
    std::function<void(overlay::OverlayManager&)> before;
    const char* command;
    Json args;
    bool changes;  // new generation and an overlay-update to every window
    std::function<void(const OverlayState&)> check;
  };
  const auto result_showing = [](overlay::OverlayManager& o) { o.show_result("P", "text"); };
  const auto result_pinned = [](overlay::OverlayManager& o) {
    o.show_result("P", "text");
    o.pin_result();
  };
  // Reset leaves neither a panel nor a pill, the starting point for the no-panel cases.
  const auto nothing = [](overlay::OverlayManager& o) { o.reset(); };
  // Hovering never counts as a change; pinning an already pinned panel or pinning with no panel is
  // a no-op, while dismissing with no panel still counts as a change and sends updates.
  const Case cases[] = {
      {"hovering on",
       result_showing,
       "set_overlay_hovering",
       {{"hovering", true}},
       false,
       [](const OverlayState& s) { EXPECT_TRUE(s.hovering); }},
      {"hovering off",
       result_showing,
       "set_overlay_hovering",
       {{"hovering", false}},
       false,
       [](const OverlayState& s) { EXPECT_FALSE(s.hovering); }},
      {"pin",
       result_showing,
       "pin_result",
       {},
       true,
       [](const OverlayState& s) { EXPECT_TRUE(s.result && s.result->pinned); }},
      {"pin again",
       result_pinned,
       "pin_result",
       {},
       false,
       [](const OverlayState& s) { EXPECT_TRUE(s.result && s.result->pinned); }},
      {"pin without a panel",
       nothing,
       "pin_result",
       {},
       false,
       [](const OverlayState& s) { EXPECT_FALSE(s.result); }},
      {"dismiss",
       result_pinned,
       "dismiss_result",
       {},
       true,
       [](const OverlayState& s) { EXPECT_FALSE(s.result); }},
      {"dismiss without a panel",
       nothing,
       "dismiss_result",
       {},
       true,
       [](const OverlayState& s) { EXPECT_FALSE(s.result); }},
      {"test panel",
       result_pinned,
       "test_result_panel",
       {},
       true,
       [](const OverlayState& s) {
         // The test panel replaces the pinned one, hides the pill, and starts unpinned with the
         // full configured duration.
         EXPECT_EQ(s.pill.kind, PillKind::Hidden);
         ASSERT_TRUE(s.result);
         EXPECT_EQ(s.result->prompt_name, "Test");
         EXPECT_EQ(s.result->text, kTestText);
         EXPECT_EQ(s.result->remaining_seconds, 10u) << "the default overlayDuration";
         EXPECT_FALSE(s.result->pinned);
       }},
      {"test pill",
       result_showing,
       "test_status_pill",
       {},
       true,
       [](const OverlayState& s) {
         // The test pill shows Processing under the name Test while the existing panel stays up.
         EXPECT_EQ(s.pill, (overlay::Pill{PillKind::Processing, "Test"}));
         EXPECT_TRUE(s.result && s.result->prompt_name == "P") << "the panel stays";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before(overlay());
    // Hovering is cleared after the setup so each case starts unhovered whatever the case before
    // left; sent() then drops the setup's updates.
    overlay().set_hovering(false);
    sent();
    const std::uint64_t generation = overlay().generation();
    // The tray icon count is taken now so the case can show that none of these commands adds or
    // drops a tray icon.
    const std::size_t icons = backend().tray("main")->icons.size();

    EXPECT_EQ(ok(c.command, c.args), "null");
    c.check(overlay().state());
    EXPECT_EQ(overlay().generation() != generation, c.changes);
    // When the case changes the state, every window's update must equal the payload rebuilt from
    // the new state; otherwise nothing may be sent.
    EXPECT_EQ(sent(), c.changes ? updates_for_now() : std::vector<std::string>{});
    EXPECT_EQ(backend().tray("main")->icons.size(), icons) << "the tray icon stays";
  }
}

TEST_F(OverlayCommands, HoveringHoldsTheTestPanelsCountdownAndPinningEndsIt) {
  ok("test_result_panel");
  // The panel starts at 10 seconds; after 2.5 seconds two whole-second ticks have passed, leaving
  // 8.
  rt_->run_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(remaining(), 8u);
  sent();
  ok("set_overlay_hovering", {{"hovering", true}});
  EXPECT_TRUE(sent().empty()) << "the windows are not told";
  // Five hovered seconds pass without a tick, so the count stays at 8.
  rt_->run_for(std::chrono::seconds(5));
  EXPECT_EQ(remaining(), 8u);

  sent();
  ok("set_overlay_hovering", {{"hovering", false}});
  EXPECT_TRUE(sent().empty());
  // Once hovering ends, one more second takes one tick: 8 becomes 7.
  rt_->run_for(std::chrono::seconds(1));
  EXPECT_EQ(remaining(), 7u) << "the count goes on from where it stood";

  // A pinned panel stops counting: thirty seconds later it still shows 7 and the windows get
  // nothing.
  ok("pin_result");
  sent();
  rt_->run_for(std::chrono::seconds(30));
  EXPECT_EQ(remaining(), 7u);
  EXPECT_TRUE(sent().empty());
  ok("dismiss_result");
  // Dismissing removes the panel, so remaining() is empty.
  EXPECT_EQ(remaining(), std::nullopt);
}

TEST_F(OverlayCommands, ASecondTestPillHidesThreeSecondsAfterItself) {
  ok("test_status_pill");
  // The second pill starts at 2 seconds, so its own hide is due at 5 seconds, while the first
  // pill's timer falls due at 3 seconds.
  rt_->run_for(std::chrono::seconds(2));
  ok("test_status_pill");
  // At 4.5 seconds the first timer has fired but the pill still shows Processing.
  rt_->run_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(overlay().state().pill.kind, PillKind::Processing) << "the first timer is stale";
  // At 5.5 seconds the second pill's timer has fired and hidden it.
  rt_->run_for(std::chrono::seconds(1));
  EXPECT_EQ(overlay().state().pill.kind, PillKind::Hidden);
}

TEST_F(OverlayCommands, TheLevelGoesOnlyToTheActiveWindowWhileThePillRecords) {
  // x 2000 lies on monitor B, which spans 1920 to 3200, so overlay-1 becomes the active window.
  backend().set_cursor_position(shell::PhysicalPosition{2000, 10});
  // The level is forwarded only while the pill shows Recording, as the loop at the end checks.
  overlay().set_pill({workflow::StatusKind::Recording, "Dictate"});
  ASSERT_EQ(overlay().active_label(), "overlay-1");
  sent();
  const std::uint64_t generation = overlay().generation();

  // 0.1 arrives as 0.10000000149011612, its nearest single-precision value widened again; ±1e39
  // lies beyond single-precision range and comes out as null.
  const std::pair<Json, const char*> cases[] = {
      {0.1, "overlay-1 recording-level {\"level\":0.10000000149011612}"},
      {0, "overlay-1 recording-level {\"level\":0.0}"},
      {1, "overlay-1 recording-level {\"level\":1.0}"},
      {1e39, "overlay-1 recording-level {\"level\":null}"},
      {-1e39, "overlay-1 recording-level {\"level\":null}"},
  };
  for (const auto& [level, event] : cases) {
    EXPECT_EQ(ok("report_recording_level", {{"level", level}}), "null");
    EXPECT_EQ(sent(), std::vector<std::string>{event}) << level;
  }
  // The levels pass straight through to the window and are never stored, so the generation stays
  // put.
  EXPECT_EQ(overlay().generation(), generation) << "nothing is stored";

  // With the pill in Processing or Done, a level is dropped and no window is told.
  for (auto kind : {workflow::StatusKind::Processing, workflow::StatusKind::Done}) {
    overlay().set_pill({kind, "Dictate"});
    sent();
    EXPECT_EQ(ok("report_recording_level", {{"level", 0.5}}), "null");
    EXPECT_TRUE(sent().empty());
  }
}

}  // namespace
}  // namespace tarnix::commands::testing
