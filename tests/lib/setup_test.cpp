/*
 * Starts the application on the headless backend with a fresh HOME and a virtual runtime. It then
 * checks what start-up leaves behind: the managed state types in their order and first values, the
 * overlay and tray, onboarding and the activation policy, a second start, and quitting from the
 * tray. start() must run before app() or backend(), since both dereference the optional that
 * start() fills. A separate table test checks sync_login_item against the headless login item.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <typeindex>

#include "actions/voice_recorder.h"
#include "actions/voice_session.h"
#include "ai/testing/closed_api_bases.h"
#include "app_state/app_state.h"
#include "commands/commands.h"
#include "lib/lib.h"
#include "os/os.h"
#include "os/sound_output.h"
#include "overlay/overlay_manager.h"
#include "runtime/runtime.h"
#include "shell/headless/headless_app.h"
#include "shortcuts/modifier_monitor.h"
#include "shortcuts/register_hotkeys.h"
#include "storage/onboarding.h"
#include "tray/tray.h"
#include "update/pending_update.h"
#include "workflow/engine.h"

namespace tarnix::lib {
namespace {

namespace fs = std::filesystem;

// A fresh HOME and an application on the headless backend whose start-up hook is ours.
class StartUp : public ::testing::Test {
 protected:
  // The process id in the folder name keeps test processes running at once from sharing a HOME,
  // and whatever an earlier run left there is removed first.
  StartUp() : home_(fs::temp_directory_path() / ("tarnix-lib-" + std::to_string(::getpid()))) {
    fs::remove_all(home_);
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("DISPLAY");
  }
  ~StartUp() override {
    // Only a started app needs shutting down; the virtual runtime then gets five seconds so
    // shutdown work can finish before the folder goes.
    if (h_) {
      h_->app.shutdown();
      rt_->run_for(std::chrono::seconds(5));
    }
    fs::remove_all(home_);
  }

  // Runs the application up to the end of start-up, with the work posted to the main thread.
  void start() {
    // setup_app runs with the closed API bases from the test helpers, and single_instance sends a
    // second start to on_another_start, which the settings-window test drives through
    // start_again().
    h_.emplace(shell::make_headless_app(*rt_, [](shell::Builder& b) {
      b.setup([](const shell::App& a) {
         return setup_app(a, testing::closed_api_bases());
       }).single_instance(on_another_start);
    }));
    // run() returning no value means start-up did not end the program; run_main_tasks then carries
    // out what start-up posted to the main thread.
    EXPECT_FALSE(h_->app.run(on_run_event).has_value());
    backend().run_main_tasks();
  }

  const shell::App& app() { return h_->app; }
  shell::HeadlessBackend& backend() { return *h_->backend; }
  fs::path data_dir() { return home_ / ".tarnix"; }

  fs::path home_;
  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create_virtual();
  std::optional<shell::HeadlessApp> h_;
};

TEST_F(StartUp, RegistersTheManagedStateInItsOrderAndCreatesTheTray) {
  start();
  const std::vector<std::type_index> expected = {
      typeid(app_state::AppState),
      typeid(update::PendingUpdate),
      typeid(overlay::OverlayManager),
      typeid(actions::VoiceSession),
      typeid(actions::VoiceRecorder),
      typeid(os::SoundOutput),
      typeid(std::shared_ptr<workflow::WorkflowEngine>),
      typeid(os::Os),
      typeid(commands::Permissions),
      typeid(shortcuts::ModifierMonitor),
      typeid(shortcuts::RegisteredHotkeys),
      typeid(tray::TrayFrames),
  };
  // The vector is compared element by element, so registering a state at another point in start-up
  // fails here even when the set of types is the same.
  EXPECT_EQ(app().managed_types(), expected);

  EXPECT_FALSE(app().state<update::PendingUpdate>().get().has_value());
  EXPECT_FALSE(app().state<actions::VoiceSession>().current().has_value());
  const auto& overlays = app().state<overlay::OverlayManager>();
  EXPECT_EQ(overlays.state().pill, overlay::Pill{});
  EXPECT_FALSE(overlays.state().result.has_value());
  EXPECT_FALSE(overlays.state().hovering);
  EXPECT_EQ(overlays.generation(), 0u);
  EXPECT_EQ(overlays.active_label(), "overlay-0");
  // A single overlay window covering the headless backend's one 1920 by 1080 monitor from the
  // origin, under the same label as active_label().
  EXPECT_EQ(overlays.windows(),
            (std::vector<overlay::OverlayWindow>{{"overlay-0", 0, 0, 1920, 1080}}));
  EXPECT_NE(backend().window("overlay-0"), nullptr) << "Ready builds the monitor's overlay";
  EXPECT_FALSE(app().state<std::shared_ptr<workflow::WorkflowEngine>>()->is_busy());
  EXPECT_EQ(app().state<tray::TrayFrames>().generation, 0u);

  const auto* tray = backend().tray(tray::kTrayId);
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->tooltip, "Tarnix");
  // Start-up writes prompts.json into the data folder even on a first run with an empty HOME.
  EXPECT_TRUE(fs::exists(data_dir() / "prompts.json"));
}

TEST_F(StartUp, OpensOnboardingUntilItIsComplete) {
  start();
  EXPECT_NE(backend().window("onboarding"), nullptr);
  EXPECT_EQ(backend().activation_policy(), shell::ActivationPolicy::Regular);
}

TEST_F(StartUp, OnceOnboardingIsCompleteNoWindowOpensAndTheDockIconGoes) {
  fs::create_directories(data_dir());
  // Marking onboarding complete before start() is what keeps the onboarding window from opening.
  storage::save_onboarding_completed(data_dir());
  start();
  EXPECT_EQ(backend().window_labels(), std::vector<std::string>{"overlay-0"})
      << "only the overlay of the one monitor";
  EXPECT_EQ(backend().activation_policy(), shell::ActivationPolicy::Accessory);
}

TEST_F(StartUp, ClosingTheLastWindowKeepsTheProgramAndQuitEndsItWithZero) {
  start();
  // With every window closed and the main tasks run, exit_code stays empty: the program keeps
  // going without windows until quit is chosen in the tray, which ends it with status 0.
  backend().close_window_as_user("onboarding");
  backend().close_window_as_user("overlay-0");
  backend().run_main_tasks();
  EXPECT_FALSE(backend().exit_code().has_value());
  EXPECT_EQ(backend().window("onboarding"), nullptr);

  backend().click_menu_item(tray::kTrayId, "quit");
  backend().run_main_tasks();
  EXPECT_EQ(backend().exit_code(), 0);
}

TEST_F(StartUp, StartingAgainOpensTheSettingsWindowOrBringsItForward) {
  fs::create_directories(data_dir());
  storage::save_onboarding_completed(data_dir());
  start();
  backend().start_again();
  const auto* settings = backend().window("settings");
  ASSERT_NE(settings, nullptr);
  EXPECT_TRUE(settings->visible);
  EXPECT_EQ(settings->settings.title, "Tarnix Settings");

  // A second start with the window already there shows and focuses it once more instead of
  // building another, so built_windows lists settings once.
  const int shown = settings->show_calls, focused = settings->focus_calls;
  backend().start_again();
  EXPECT_EQ(settings->show_calls, shown + 1);
  EXPECT_EQ(settings->focus_calls, focused + 1);
  EXPECT_EQ(backend().built_windows(), (std::vector<std::string>{"overlay-0", "settings"}));

  backend().close_window_as_user("settings");
  backend().run_main_tasks();
  backend().start_again();
  EXPECT_NE(backend().window("settings"), nullptr) << "a closed settings window is built anew";
}

TEST(LoginItem, FollowsTheSetting) {
  struct Case {
    bool setting;
    bool enabled;
    bool check_fails;
    int enables, disables;
  };
  // Each row is the setting, the item's current state, whether the check fails, and the enable and
  // disable calls expected. When the check fails, the item is enabled if the setting asks for it
  // and never disabled; otherwise a call is made only when setting and state differ.
  const Case cases[] = {
      {true, false, false, 1, 0}, {true, true, false, 0, 0},   {true, false, true, 1, 0},
      {false, true, false, 0, 1}, {false, false, false, 0, 0}, {false, true, true, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh runtime and app per case make the call counts start from zero.
    auto rt = runtime::Runtime::create_virtual();
    auto h = shell::make_headless_app(*rt);
    auto& item = h.backend->login_item();
    item.enabled = c.enabled;
    item.check_fails = c.check_fails;
    sync_login_item(h.app.launch_at_login(), c.setting);
    SCOPED_TRACE(::testing::Message() << "setting " << c.setting << " enabled " << c.enabled
                                      << " check fails " << c.check_fails);
    EXPECT_EQ(item.enable_calls, c.enables);
    EXPECT_EQ(item.disable_calls, c.disables);
    h.app.shutdown();
  }
}

}  // namespace
}  // namespace tarnix::lib
