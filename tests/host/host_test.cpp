/*
 * Tests AppHost against the headless shell backend: sounds routed by the settings either to the
 * first overlay window or to the speakers, when the start sound is over, the order of pill and
 * tray updates on a status change, timed hiding after errors and results, and starting a recording
 * through the first window's page. Each test drives the host, advances the virtual runtime with
 * run_for, and then checks two things: what the backend delivered, read through take_sent or
 * delivered_events, and what the overlay manager and the tray frames hold. The fixture clears its
 * deliveries once set-up is done, so a test sees only what it caused.
 */
#include "host/host.h"

#include <optional>

#include "actions/actions.h"
#include "host/sound_synth.h"
#include "os/sound_output.h"

#include "overlay_fixture.h"
#include "tray/tray.h"

namespace tarnix::host {
namespace {

using namespace std::chrono_literals;
using overlay::monitor;
using workflow::Status;
using workflow::StatusKind;

// Whether the host's start_recording started a take.
bool started(AppHost& host, runtime::Runtime& rt) {
  // Stays empty until the coroutine resumes after start_recording. If it is still empty after the
  // 1 ms run, the start never ended: the EXPECT reports it and value_or turns it into false.
  std::optional<bool> answer;
  // The coroutine lambda takes host and answer as parameters, not captures, so the references live
  // in the coroutine frame rather than in a lambda object that dies at the end of this full
  // expression.
  rt.spawn([](AppHost& host, std::optional<bool>& answer) -> runtime::Task<void> {
    answer = co_await host.start_recording();
  }(host, answer));
  // One millisecond of virtual time is the whole bound the start must end within.
  rt.run_for(1ms);
  EXPECT_TRUE(answer.has_value()) << "the start did not end";
  return answer.value_or(false);
}

// The host on an application with the overlay and the tray as start-up leaves them, and
// one page listening on each overlay window for the host's own events as well.
class HostTest : public overlay::OverlayFixture {
 protected:
  // The tray frames are shared before the tray is made from them, and the two monitors are synced
  // before the listen calls, which go to overlay-0 and overlay-1, one per monitor set here.
  HostTest() : host_(app()) {
    app().manage_shared(tray::load_tray_frames());
    EXPECT_TRUE(tray::create_main_tray(app(), *tray::build_tray_menu({}), nullptr).has_value());
    backend().set_monitors({monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 1024)});
    sync();
    // Both pages listen for both host events with window scope, so a delivery's label shows which
    // window the host chose, and a test can see that overlay-1 was passed over.
    for (const char* label : {"overlay-0", "overlay-1"}) {
      for (const char* event : {"play-sound", "start-recording"}) {
        backend().page_invoke(label, "shell:event.listen", {{"event", event}, {"scope", "window"}});
      }
    }
    // Runs the queued listen requests first, then drops everything start-up delivered, so a test's
    // expectations cover only the host's own events.
    backend().run_main_tasks();
    backend().clear_delivered_events();
  }

  const shell::Image& tray_icon() { return backend().tray(tray::kTrayId)->icon; }
  // The generation field of these frames is what the status test reads to count tray changes, one
  // per set_status.
  tray::TrayFrames& frames() { return app().state<tray::TrayFrames>(); }

  AppHost host_;
};

TEST_F(HostTest, SoundsFollowTheSettingAtEachCallToTheFirstWindowOnly) {
  // Each case sets all four settings, then plays start, success and error in turn. A sound set to
  // None sends nothing, so the second case expects one event for three calls, and a disabled case
  // sends none even with sounds chosen.
  struct Case {
    bool enabled;
    state::Sound start, success, error;
    std::vector<std::string> events;
  } cases[] = {
      {true,
       state::Sound::Glass,
       state::Sound::Hero,
       state::Sound::Basso,
       {R"(overlay-0 {"choice":"glass"})", R"(overlay-0 {"choice":"hero"})",
        R"(overlay-0 {"choice":"basso"})"}},
      {true,
       state::Sound::None,
       state::Sound::Pop,
       state::Sound::None,
       {R"(overlay-0 {"choice":"pop"})"}},
      {false, state::Sound::Glass, state::Sound::Hero, state::Sound::Basso, {}},
  };
  for (const Case& c : cases) {
    {
      // The lock lives only in this inner block, so it is released before the host is asked to
      // play.
      auto s = settings().lock();
      s->sound_effects_enabled = c.enabled;
      s->start_sound = c.start;
      s->success_sound = c.success;
      s->error_sound = c.error;
    }
    host_.play_start_sound();
    host_.play_success_sound();
    host_.play_error_sound();
    EXPECT_EQ(take_sent("play-sound"), c.events) << c.enabled;
  }
}

// Speakers that keep what they are given, or cannot play at all.
class KeptSounds final : public os::SoundOutput {
 public:
  // Records each sound's length in seconds, as samples divided by rate; the value play returns
  // tells the host whether the speakers took the sound.
  explicit KeptSounds(bool plays) : plays_(plays) {}
  bool play(std::vector<std::int16_t> samples, std::uint32_t rate) override {
    // For example, Hero's 440 ms at kSoundRate samples a second gives 0.44, the length the next
    // test expects.
    lengths.push_back(double(samples.size()) / rate);
    return plays_;
  }
  std::vector<double> lengths;

 private:
  bool plays_;
};

TEST_F(HostTest, SoundsGoToTheSpeakersAndToThePageOnlyWhenTheSpeakersCannotPlay) {
  auto speakers = std::make_shared<KeptSounds>(true);
  // The app holds the speakers as os::SoundOutput while the test keeps the KeptSounds pointer to
  // read the lengths back.
  app().manage_shared(std::shared_ptr<os::SoundOutput>(speakers));
  settings().lock()->success_sound = state::Sound::Hero;
  host_.play_success_sound();
  // The lengths are read only after the sound server has settled; the success sound must reach the
  // speakers alone, with no play-sound event for the page.
  actions::sound_server(app()).settle();
  EXPECT_EQ(speakers->lengths, (std::vector<double>{0.44}));
  EXPECT_TRUE(take_sent("play-sound").empty());
}

TEST_F(HostTest, SpeakersThatCannotPlayLeaveTheSoundToThePage) {
  // Here play answers false, so the host must fall back to a play-sound event on overlay-0.
  app().manage_shared(std::shared_ptr<os::SoundOutput>(std::make_shared<KeptSounds>(false)));
  settings().lock()->success_sound = state::Sound::Hero;
  host_.play_success_sound();
  actions::sound_server(app()).settle();
  EXPECT_EQ(take_sent("play-sound"), (std::vector<std::string>{R"(overlay-0 {"choice":"hero"})"}));
}

// The output is lowered only once the start sound has been heard.
TEST_F(HostTest, TheStartSoundIsOverAfterItsLengthAndTheSpeakersLatency) {
  // over_after is the sound's length plus 60 ms of speaker latency; a None sound or disabled
  // effects are over at once.
  struct Case {
    bool enabled;
    state::Sound start;
    runtime::Duration over_after;
  } cases[] = {
      {true, state::Sound::Pop, 100ms + 60ms},
      {true, state::Sound::Hero, 440ms + 60ms},
      {true, state::Sound::None, 0ms},
      {false, state::Sound::Hero, 0ms},
  };
  for (const Case& c : cases) {
    {
      auto s = settings().lock();
      s->sound_effects_enabled = c.enabled;
      s->start_sound = c.start;
    }
    bool over = false;
    // Same parameter-passing as in started: the coroutine frame keeps the references.
    rt_->spawn([](AppHost& host, bool& over) -> runtime::Task<void> {
      co_await host.start_sound_played();
      over = true;
    }(host_, over));
    // A timed case must still be playing one millisecond short of its bound and be over after the
    // last millisecond; for Pop that is not over at 159 ms but over at 160 ms. A zero bound skips
    // the first check, and the single 1 ms run must then find it over.
    if (c.over_after > 0ms) {
      rt_->run_for(c.over_after - 1ms);
      EXPECT_FALSE(over) << state::name_of(c.start);
    }
    rt_->run_for(1ms);
    EXPECT_TRUE(over) << state::name_of(c.start);
  }
}

TEST_F(HostTest, StatusChangesThePillBeforeTheTrayAndTheTrayFollowsTheKind) {
  // The delivery hook notes the tray generation at the moment overlay-0's update goes out. If that
  // equals the generation from before the call, the pill went out before the tray changed, and
  // each status must then bump the generation exactly once.
  struct Case {
    Status status;
    std::string pill;
    const shell::Image* icon;  // none: an animation
  } cases[] = {
      {{StatusKind::Recording, "Voice"},
       R"({"kind":"recording","promptName":"Voice","message":null})",
       nullptr},
      {{StatusKind::TextCaptured, "Voice"},
       R"({"kind":"textCaptured","promptName":"Voice","message":null})",
       nullptr},
      {{StatusKind::Processing, "Fix"},
       R"({"kind":"processing","promptName":"Fix","message":null})",
       nullptr},
      {{StatusKind::Done, "Fix"},
       R"({"kind":"done","promptName":"Fix","message":null})",
       &frames().success},
      {{StatusKind::Error, "No audio recorded"},
       R"({"kind":"error","promptName":null,"message":"No audio recorded"})",
       &frames().error},
  };
  for (const Case& c : cases) {
    const std::uint64_t tray_before = frames().generation;
    std::uint64_t tray_at_update = 0;
    backend().on_delivery([&](const shell::HeadlessBackend::DeliveredEvent& e) {
      if (e.event == overlay::kOverlayUpdateEvent && e.label == "overlay-0") {
        tray_at_update = frames().generation;
      }
    });
    host_.set_status(c.status);
    backend().on_delivery(nullptr);
    EXPECT_EQ(tray_at_update, tray_before) << c.pill << ": the pill went out first";
    EXPECT_EQ(frames().generation, tray_before + 1);
    const auto sent_update = backend().delivered_events();
    ASSERT_FALSE(sent_update.empty());
    // The 8 extra characters are the opening brace and quoted pill key with its colon, so the
    // substring is that prefix followed by the expected pill JSON.
    EXPECT_EQ(sent_update.front().payload_text.substr(0, c.pill.size() + 8),
              R"({"pill":)" + c.pill);
    // Only Done and Error show a fixed frame; the other kinds animate, so no icon is compared for
    // them.
    if (c.icon) {
      EXPECT_EQ(tray_icon(), *c.icon) << c.pill;
    }
    // Cleared so the next case's front() is its own update.
    backend().clear_delivered_events();
  }
}

// In virtual time the tray is idle again after 1 s while the error pill is still shown; 2 s more,
// 3 s in all, hides the pill.
TEST_F(HostTest, ErrorStatusHidesThePillAfterThreeSecondsAndTheTrayAfterOne) {
  host_.set_status({StatusKind::Error, "Boom"});
  rt_->run_for(1s);
  EXPECT_EQ(tray_icon(), frames().idle);
  EXPECT_EQ(app().state<overlay::OverlayManager>().state().pill.kind, overlay::PillKind::Error);
  rt_->run_for(2s);
  EXPECT_EQ(app().state<overlay::OverlayManager>().state().pill.kind, overlay::PillKind::Hidden);
}

// A result hides the pill, shows the text and flashes success on the tray for one second, while
// the panel stays. Resetting right after a Recording status must leave the pill hidden, the result
// gone, the tray idle and no sound sent.
TEST_F(HostTest, ResultShowsThePanelAndFlashesSuccessAndResetGoesQuietlyToIdle) {
  host_.set_status({StatusKind::Processing, "Fix"});
  host_.show_result("Fix", "Fixed");
  const auto state = app().state<overlay::OverlayManager>().state();
  EXPECT_EQ(state.pill.kind, overlay::PillKind::Hidden);
  ASSERT_TRUE(state.result.has_value());
  EXPECT_EQ(state.result->text, "Fixed");
  EXPECT_EQ(tray_icon(), frames().success);
  rt_->run_for(1s);
  EXPECT_EQ(tray_icon(), frames().idle);
  EXPECT_TRUE(app().state<overlay::OverlayManager>().state().result.has_value());

  host_.set_status({StatusKind::Recording, "Voice"});
  host_.reset_overlay();
  EXPECT_FALSE(app().state<overlay::OverlayManager>().state().result.has_value());
  EXPECT_EQ(app().state<overlay::OverlayManager>().state().pill.kind, overlay::PillKind::Hidden);
  EXPECT_EQ(tray_icon(), frames().idle);
  EXPECT_TRUE(take_sent("play-sound").empty());
}

TEST_F(HostTest, StartRecordingAsksTheFirstWindowOnly) {
  // Both pages listen, yet only overlay-0 receives start-recording, with a null payload.
  EXPECT_TRUE(started(host_, *rt_));
  EXPECT_EQ(take_sent("start-recording"), (std::vector<std::string>{"overlay-0 null"}));
}

// Nobody would record and nothing would ever stop the recording: the engine must hear so.
using HostBeforeThePagesListen = overlay::OverlayFixture;

// The single window's page listens only for play-sound, so no page listens for start-recording:
// the start answers false and nothing is delivered.
TEST_F(HostBeforeThePagesListen, StartRecordingFailsWhileTheFirstWindowsPageDoesNotListen) {
  backend().set_monitors({monitor(0, 0, 1920, 1080)});
  sync();
  backend().page_invoke("overlay-0", "shell:event.listen",
                        {{"event", "play-sound"}, {"scope", "window"}});
  backend().run_main_tasks();
  AppHost host(app());
  EXPECT_FALSE(started(host, *rt_));
  backend().run_main_tasks();
  EXPECT_TRUE(take_sent("start-recording").empty());
}

TEST(HostWithoutOverlay, StartRecordingFailsWhenNoWindowExists) {
  // No overlay windows exist at all, and with no fixture the app is shut down by hand at the end.
  auto rt = runtime::Runtime::create_virtual();
  auto h = shell::make_headless_app(*rt);
  AppHost host(h.app);
  EXPECT_FALSE(started(host, *rt));
  h.backend->run_main_tasks();
  EXPECT_TRUE(h.backend->delivered_events().empty());
  h.app.shutdown();
}

}  // namespace
}  // namespace tarnix::host
