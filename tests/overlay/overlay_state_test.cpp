/*
 * Tests the overlay's pure pieces and the manager's timers. result_seconds and overlay_payload are
 * checked on their own, with payloads compared as exact JSON text assembled by payload_text, so
 * key order and escaping must match. The OverlayTimers fixture builds two windows and then drives
 * the manager while rt_->run_for moves the fake clock. A result panel counts down once a second
 * until it clears. Done, error and test pills hide after their own delay unless a newer change
 * came first. Each loop ends with reset() and an hour of clock so no timer from one case reaches
 * the next.
 */
#include "overlay/overlay_state.h"

#include <cmath>
#include <functional>
#include <limits>

#include "overlay_fixture.h"

namespace tarnix::overlay {
namespace {

using namespace std::chrono_literals;
using workflow::Status;
using workflow::StatusKind;

// The result member for an inactive window or when no panel shows: the kind is hidden and every
// other field is null.
constexpr const char* kHiddenResult =
    R"("result":{"kind":"hidden","promptName":null,"text":null,"remainingSeconds":null,"pinned":null})";
// The settings fields a default AppSettings serializes to, in the order overlay_payload writes
// them.
constexpr const char* kDefaultSettings =
    R"("pillPosition":"bottomCenter","resultPosition":"bottomRight","pillSize":"small","panelSize":"medium","fontSize":13)";

// The result argument is a whole "result":{...} member while pill is only the object, which is why
// the two are spliced differently; any change to key order or spacing in overlay_payload breaks
// every byte-for-byte check built from this.
std::string payload_text(const std::string& pill, const std::string& result, bool active,
                         const std::string& settings = kDefaultSettings) {
  return "{\"pill\":" + pill + "," + result + "," + settings +
         ",\"activeMonitor\":" + (active ? "true" : "false") + "}";
}
// The pill object every inactive window receives, whatever the pill state is.
constexpr const char* kHiddenPill = R"({"kind":"hidden","promptName":null,"message":null})";

// Durations truncate toward zero, anything negative, NaN or -inf gives 0, and anything at or above
// 2^63 clamps to 2^63-1 even though the result is unsigned; for example 2.7 gives 2 and 0.99 gives
// 0.
TEST(ResultSeconds, WholeSecondsWithinTheSignedRange) {
  // 2^63-1 has no exact double, so this literal is 2^63 and must clamp rather than convert.
  const double max63 = 9223372036854775807.0;  // rounds to 2^63
  struct Case {
    double duration;
    std::uint64_t seconds;
  } cases[] = {
      {10.0, 10},
      {2.7, 2},
      {0.99, 0},
      {0.0, 0},
      {-0.0, 0},
      {-3.5, 0},
      {std::nan(""), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::infinity(), 9223372036854775807u},
      {max63, 9223372036854775807u},
      {1e300, 9223372036854775807u},
      {9223372036854774784.0, 9223372036854774784u},  // the largest double below 2^63
  };
  // Streaming the duration names the failing case, since the loop has no case labels.
  for (const Case& c : cases) EXPECT_EQ(result_seconds(c.duration), c.seconds) << c.duration;
}

// For an error pill the status text goes to message and promptName stays null; the inactive window
// still gets the hidden pill and hidden result.
TEST(OverlayPayload, ErrorPillWithDefaultSettingsByteForByte) {
  const Pill pill = pill_of(Status{StatusKind::Error, "No audio recorded"});
  EXPECT_EQ(overlay_payload(pill, std::nullopt, state::AppSettings{}, true),
            payload_text(R"({"kind":"error","promptName":null,"message":"No audio recorded"})",
                         kHiddenResult, true));
  EXPECT_EQ(overlay_payload(pill, std::nullopt, state::AppSettings{}, false),
            payload_text(kHiddenPill, kHiddenResult, false));
}

// The other kinds carry the status text as promptName with a null message, and the kind names are
// camelCase.
TEST(OverlayPayload, NamedPillsResultAndSettingsInEveryWindow) {
  state::AppSettings s;
  s.status_pill_position = state::Position::TopLeft;
  s.result_panel_position = state::Position::Center;
  s.pill_size = state::PillSize::Basic;
  s.overlay_size = state::PanelSize::Large;
  s.overlay_font_size = 20;
  const std::string settings =
      R"("pillPosition":"topLeft","resultPosition":"center","pillSize":"basic","panelSize":"large","fontSize":20)";
  // In the expected text, the quotes and the real newline appear as JSON escapes, so the payload
  // must escape both.
  const ResultPanel result{"Fix \"it\"", "line\nnext", 7, true};
  const std::string shown =
      R"("result":{"kind":"showing","promptName":"Fix \"it\"","text":"line\nnext","remainingSeconds":7,"pinned":true})";
  struct Case {
    StatusKind kind;
    const char* json_kind;
  } kinds[] = {{StatusKind::Recording, "recording"},
               {StatusKind::TextCaptured, "textCaptured"},
               {StatusKind::Processing, "processing"},
               {StatusKind::Done, "done"}};
  for (const Case& c : kinds) {
    const Pill pill = pill_of(Status{c.kind, "Grammar"});
    EXPECT_EQ(overlay_payload(pill, result, s, true),
              payload_text(std::string(R"({"kind":")") + c.json_kind +
                               R"(","promptName":"Grammar","message":null})",
                           shown, true, settings));
    // The inactive window still gets the non-default settings, but the pill and result are hidden.
    EXPECT_EQ(overlay_payload(pill, result, s, false),
              payload_text(kHiddenPill, kHiddenResult, false, settings));
  }
}

// The constructor syncs two monitors and drains the updates the sync produced, so each test sees
// only what it caused.
class OverlayTimers : public OverlayFixture {
 protected:
  OverlayTimers() {
    backend().set_monitors({monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 1024)});
    sync();
    take_updates();
  }
  // overlay_duration is set before show_result because the countdown takes its start from that
  // setting at the moment of showing.
  void show_result_lasting(double duration) {
    settings().lock()->overlay_duration = duration;
    overlay().show_result("Fix", "Fixed text");
  }
  // The JSON name of the current pill kind, such as "hidden" or "error".
  std::string pill_kind() { return std::string(name_of(overlay().state().pill.kind)); }
};

// x=2000 lies in the second monitor (1920 to 3200), and set_pill picks the active monitor, so
// overlay-1 gets the error and overlay-0 the hidden form.
TEST_F(OverlayTimers, EveryChangeReachesBothWindowsTheInactiveOneHidden) {
  backend().set_cursor_position(shell::PhysicalPosition{2000, 10});
  overlay().set_pill(Status{StatusKind::Error, "No audio recorded"});
  EXPECT_EQ(overlay().active_label(), "overlay-1");
  const std::vector<std::string> expected = {
      "overlay-0 " + payload_text(kHiddenPill, kHiddenResult, false),
      "overlay-1 " +
          payload_text(R"({"kind":"error","promptName":null,"message":"No audio recorded"})",
                       kHiddenResult, true)};
  // Updates come as "label payload" strings, one per window, in label order.
  EXPECT_EQ(take_updates(), expected);
}

// An overlay page whose web process ended shows nothing once loaded again until it is sent
// what shows now, once it listens for its updates; another listener or another window's
// page gets nothing from the overlay.
TEST_F(OverlayTimers, AnOverlayPageLoadedAgainIsSentWhatShowsNow) {
  // One update per window.
  show_result_lasting(30);
  const std::vector<std::string> showing = take_updates();
  ASSERT_EQ(showing.size(), 2u);
  // A non-overlay label and a different event name must both send nothing.
  overlay().page_listens_again("settings", kOverlayUpdateEvent);
  overlay().page_listens_again("overlay-0", "recording-level");
  EXPECT_TRUE(take_updates().empty());
  overlay().page_listens_again("overlay-0", kOverlayUpdateEvent);
  // Nothing changed since the showing, so the resent updates match those first ones exactly.
  EXPECT_EQ(take_updates(), showing);
}

// The count starts from the truncated duration (2.7 shows 2, 1, then clears). A negative or
// sub-second duration shows 0 and clears a second later. The trailing -1 marks the update after
// which no result remains.
TEST_F(OverlayTimers, ResultCountsDownEachSecondAndClearsWhenItReachesZero) {
  struct Case {
    double duration;
    std::vector<long long> counts;  // what overlay-0 gets each second from showing on
  } cases[] = {
      {10.0, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, -1}},
      {2.7, {2, 1, -1}},
      {-4.0, {0, -1}},
      {0.4, {0, -1}},
  };
  for (const Case& c : cases) {
    show_result_lasting(c.duration);
    std::vector<long long> counts = take_counts("overlay-0");
    // The loop runs two seconds past the expected list, so any update after the clear would show
    // up as an extra count.
    for (std::size_t second = 1; second < c.counts.size() + 3; ++second) {
      rt_->run_for(1s);
      auto more = take_counts("overlay-0");
      counts.insert(counts.end(), more.begin(), more.end());
    }
    EXPECT_EQ(counts, c.counts) << c.duration;
    EXPECT_FALSE(overlay().state().result.has_value());
  }
}

// set_hovering sends nothing itself, yet each second still sends the held count of 3. After
// hovering ends the count resumes from 3, so the next three seconds give 2, 1 and the clear.
TEST_F(OverlayTimers, HoveringHoldsTheCountAndSendsEachSecondWithoutSendingItself) {
  show_result_lasting(3.0);
  take_updates();
  overlay().set_hovering(true);
  EXPECT_TRUE(take_updates().empty());
  rt_->run_for(6s);
  EXPECT_EQ(take_counts("overlay-0"), (std::vector<long long>{3, 3, 3, 3, 3, 3}));
  overlay().set_hovering(false);
  rt_->run_for(3s);
  EXPECT_EQ(take_counts("overlay-0"), (std::vector<long long>{2, 1, -1}));
}

TEST_F(OverlayTimers, PinStopsTheCountdownAndASecondPinSendsNothing) {
  show_result_lasting(5.0);
  rt_->run_for(1s);
  take_updates();
  // After one second of a 5 s panel, pinning sends both windows pinned=true with the remaining 4.
  overlay().pin_result();
  const auto pinned = backend().delivered_events();
  ASSERT_EQ(pinned.size(), 2u);
  EXPECT_EQ(pinned[0].payload["result"]["pinned"], true);
  EXPECT_EQ(pinned[0].payload["result"]["remainingSeconds"], 4);
  take_updates();
  // A repeated pin sends nothing, and with the countdown stopped 20 s pass without an update or a
  // clear.
  overlay().pin_result();
  rt_->run_for(20s);
  EXPECT_TRUE(take_updates().empty());
  EXPECT_TRUE(overlay().state().result.has_value());

  overlay().clear_result();
  take_updates();
  // With no panel, pinning sends nothing.
  overlay().pin_result();
  EXPECT_TRUE(take_updates().empty());
}

TEST_F(OverlayTimers, ANewerChangeEndsTheCountdownAndThePanelStays) {
  show_result_lasting(10.0);
  rt_->run_for(2s);
  // At 2 s the count has reached 8; the pill change ends the countdown, and the panel keeps 8 for
  // good.
  overlay().set_pill(Status{StatusKind::Processing, "Next"});
  take_updates();
  rt_->run_for(30s);
  EXPECT_TRUE(take_updates().empty());
  ASSERT_TRUE(overlay().state().result.has_value());
  EXPECT_EQ(overlay().state().result->remaining_seconds, 8u);
}

// Error comes at 1 s and hides at 4 s: 1 s + 1 s + 1999 ms is still error, and the last
// millisecond hides it. The done timer at 1.5 s finds a newer pill and leaves it.
TEST_F(OverlayTimers, DoneThenErrorWithinItsDelayLeavesTheErrorItsOwnThreeSeconds) {
  overlay().set_pill(Status{StatusKind::Done, "Fix"});
  rt_->run_for(1s);
  overlay().set_pill(Status{StatusKind::Error, "Boom"});
  rt_->run_for(1s);  // the done timer wakes here and does nothing
  EXPECT_EQ(pill_kind(), "error");
  rt_->run_for(1999ms);
  EXPECT_EQ(pill_kind(), "error");
  rt_->run_for(1ms);
  EXPECT_EQ(pill_kind(), "hidden");
}

// Done hides at exactly 1500 ms, while a recording pill has no timer and stays for an hour.
TEST_F(OverlayTimers, DoneHidesAfterOneAndAHalfSecondsOtherPillsStay) {
  overlay().set_pill(Status{StatusKind::Done, "Fix"});
  rt_->run_for(1499ms);
  EXPECT_EQ(pill_kind(), "done");
  rt_->run_for(1ms);
  EXPECT_EQ(pill_kind(), "hidden");
  overlay().set_pill(Status{StatusKind::Recording, "Voice"});
  rt_->run_for(1h);
  EXPECT_EQ(pill_kind(), "recording");
}

// A done, error or test pill hides after its own delay unless a newer pill replaced it; a
// change to the panel (dismissed, pinned, hovered) during the delay leaves it to hide.
TEST_F(OverlayTimers, ASelfHidingPillHidesOnTimeUnlessANewerPillReplacedIt) {
  struct SelfHiding {
    const char* kind;
    std::function<void()> show;
    runtime::Duration delay;
  };
  const std::vector<SelfHiding> pills{
      {"done",
       [&] {
         overlay().set_pill(Status{StatusKind::Done, "Fix"});
       },
       1500ms},
      {"error",
       [&] {
         overlay().set_pill(Status{StatusKind::Error, "Boom"});
       },
       3s},
      {"processing", [&] { overlay().show_test_pill(); }, 3s},
  };
  struct Meanwhile {
    const char* change;
    std::function<void()> make;
    const char* kind_after;  // null: the pill's own kind, hidden at its delay
  };
  const std::vector<Meanwhile> changes{
      {"nothing", [] {}, nullptr},
      {"dismiss_result", [&] { overlay().clear_result(); }, nullptr},
      {"pin_result", [&] { overlay().pin_result(); }, nullptr},
      {"hovering", [&] { overlay().set_hovering(true); }, nullptr},
      {"hovering ends", [&] { overlay().set_hovering(false); }, nullptr},
      {"a newer pill",
       [&] {
         overlay().set_pill(Status{StatusKind::Recording, "Voice"});
       },
       "recording"},
  };
  for (const SelfHiding& pill : pills) {
    for (const Meanwhile& meanwhile : changes) {
      SCOPED_TRACE(std::string(pill.kind) + ", then " + meanwhile.change);
      show_result_lasting(100.0);  // a panel for the changes to act on
      pill.show();
      // The change comes at half the delay, and the check falls 1 ms before the full delay and
      // again at it; for done that is 750 ms, 749 ms, then 1 ms.
      rt_->run_for(pill.delay / 2);
      meanwhile.make();
      rt_->run_for(pill.delay - pill.delay / 2 - 1ms);
      // Only a newer pill changes what shows; panel changes and hovering leave the self-hiding
      // pill on its own timer.
      const std::string before = meanwhile.kind_after ? meanwhile.kind_after : pill.kind;
      EXPECT_EQ(pill_kind(), before);
      rt_->run_for(1ms);
      EXPECT_EQ(pill_kind(), meanwhile.kind_after ? meanwhile.kind_after : "hidden");
      // reset plus an hour lets any pending timer fire harmlessly before the next pair.
      overlay().reset();
      rt_->run_for(1h);
    }
  }
}

// Hovering holds the panel it was set on only: a panel that comes after one dismissed,
// reset or replaced under the pointer, or after a hover without any panel, counts down.
TEST_F(OverlayTimers, TheHoverFlagBelongsToThePanelItWasSetOn) {
  // Each prelude leaves hover set on an earlier panel, or on no panel at all, before a fresh 3 s
  // panel is shown.
  struct Case {
    const char* before;
    std::function<void()> make;
  };
  const std::vector<Case> cases{
      {"dismissed under the pointer",
       [&] {
         overlay().show_result("A", "a");
         overlay().set_hovering(true);
         overlay().clear_result();
       }},
      {"reset under the pointer",
       [&] {
         overlay().show_result("A", "a");
         overlay().set_hovering(true);
         overlay().reset();
       }},
      {"replaced under the pointer",
       [&] {
         overlay().show_result("A", "a");
         overlay().set_hovering(true);
       }},
      {"hovered without a panel", [&] { overlay().set_hovering(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    c.make();
    // take_updates discards the first count of 3, so only the three ticks that follow remain to
    // compare.
    show_result_lasting(3.0);
    take_updates();
    rt_->run_for(3s);
    EXPECT_EQ(take_counts("overlay-0"), (std::vector<long long>{2, 1, -1}));
    EXPECT_FALSE(overlay().state().result.has_value());
    overlay().reset();
    rt_->run_for(1h);
  }
}

TEST_F(OverlayTimers, TestPillShowsProcessingTestForThreeSeconds) {
  // Showing the test pill is one change, so the generation rises by exactly one.
  const std::uint64_t before = overlay().generation();
  overlay().show_test_pill();
  EXPECT_EQ(overlay().generation(), before + 1);
  const auto sent = backend().delivered_events();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].payload["pill"],
            (shell::Json{{"kind", "processing"}, {"promptName", "Test"}, {"message", nullptr}}));
  rt_->run_for(2999ms);
  EXPECT_EQ(pill_kind(), "processing");
  rt_->run_for(1ms);
  EXPECT_EQ(pill_kind(), "hidden");

  overlay().show_test_pill();
  rt_->run_for(2s);
  // At 3 s the first timer sees a newer generation and does nothing; the second pill, shown at 2
  // s, is still up at 4 s.
  overlay().show_test_pill();  // the first timer finds a newer change
  rt_->run_for(2s);
  EXPECT_EQ(pill_kind(), "processing");
}

TEST_F(OverlayTimers, ShowResultHidesThePillAndResetClearsBoth) {
  overlay().set_pill(Status{StatusKind::Processing, "Fix"});
  show_result_lasting(10.0);
  // Showing a result hides the pill, but a pill set afterwards shows beside the panel.
  EXPECT_EQ(pill_kind(), "hidden");
  overlay().set_pill(Status{StatusKind::Recording, "Voice"});
  EXPECT_EQ(pill_kind(), "recording");
  EXPECT_TRUE(overlay().state().result.has_value());
  overlay().reset();
  EXPECT_EQ(pill_kind(), "hidden");
  EXPECT_FALSE(overlay().state().result.has_value());
}

}  // namespace
}  // namespace tarnix::overlay
