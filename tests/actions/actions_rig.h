#pragma once

// An application on the headless backend and virtual time holding what the actions need:
// the state loaded from a fresh HOME, a voice session, an engine over fake ports and an
// overlay window whose page listens for the recorder's events.

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "actions/actions.h"
#include "actions/sound_server_thread.h"
#include "actions/voice_session.h"
#include "ai/testing/closed_api_bases.h"
#include "app_state/app_state.h"
#include "runtime/runtime.h"
#include "shell/headless/headless_app.h"
#include "workflow/engine.h"
#include "workflow/engine_rig.h"

namespace tarnix::actions::testing {

using workflow::fakes::CallLog;

// The ports with a hook into the calls a cancel makes.
class WatchedPlatform : public workflow::fakes::FakePlatform {
 public:
  using FakePlatform::FakePlatform;
  std::function<void()> on_restore_volume;
  void restore_volume() override {
    if (on_restore_volume) on_restore_volume();
    FakePlatform::restore_volume();
  }
};
class WatchedHost : public workflow::fakes::FakeHost {
 public:
  using FakeHost::FakeHost;
  std::function<void()> on_reset_overlay;
  void reset_overlay() override {
    if (on_reset_overlay) on_reset_overlay();
    FakeHost::reset_overlay();
  }
};

class ActionsRig {
 public:
  ActionsRig()
      : home_(std::filesystem::temp_directory_path() /
              ("tarnix-actions-" + std::to_string(::getpid()))),
        h_(make_app()) {
    h_.app.run([](const shell::App&, const shell::RunEvent&) {});
    app().manage_shared(std::shared_ptr<app_state::AppState>(
        app_state::AppState::create(tarnix::testing::closed_api_bases())));
    app().manage_shared(std::make_shared<VoiceSession>());
    engine = std::make_shared<workflow::WorkflowEngine>(ai, platform, host, history.sink(), *rt);
    app().manage(engine);
    app().state<app_state::AppState>().prompts.lock()->clear();
    EXPECT_TRUE(app().build_window({.label = "overlay-0", .page = "overlay.html"}).has_value());
    for (const char* event : {"start-recording", "stop-recording", "cancel-recording"}) {
      auto r = h_.backend->page_invoke("overlay-0", "shell:event.listen",
                                       {{"event", event}, {"scope", "window"}});
      EXPECT_TRUE(r->ok) << r->error;
    }
  }
  ~ActionsRig() {
    app().shutdown();
    rt->run_for(std::chrono::seconds(5));
    std::filesystem::remove_all(home_);
  }

  const shell::App& app() const { return h_.app; }
  shell::HeadlessBackend& backend() { return *h_.backend; }

  state::Prompt add_prompt(state::InputMode input, std::string name = "Fix") {
    state::Prompt prompt = workflow::fakes::make_prompt(input, state::OutputMode::Paste);
    prompt.name = std::move(name);
    app().state<app_state::AppState>().prompts.lock()->push_back(prompt);
    return prompt;
  }
  void set_debounce(double seconds) {
    app().state<app_state::AppState>().settings.lock()->hold_to_record_debounce = seconds;
  }
  // The recorder's events the overlay page received since the last call.
  std::vector<std::string> recorder_events() {
    std::vector<std::string> out;
    for (const auto& d : backend().delivered_events()) out.push_back(d.event);
    backend().clear_delivered_events();
    return out;
  }
  std::optional<state::Prompt> session() { return app().state<VoiceSession>().current(); }
  // Runs what was posted to the main thread, to the sound server's thread and what the
  // actions spawned, up to `d` of virtual time.
  void run_for(runtime::Duration d) {
    backend().run_main_tasks();
    settle_sound_server();
    rt->run_for(d);
    settle_sound_server();
    backend().run_main_tasks();
  }
  void settle_sound_server() {
    if (auto* sound = app().try_state<SoundServerThread>()) sound->settle();
  }
  // Whether start_recording started a take.
  bool start_recording_now() {
    std::optional<bool> started;
    rt->spawn([](const shell::App& app, std::optional<bool>& started) -> runtime::Task<void> {
      started = co_await start_recording(app);
    }(app(), started));
    run_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(started.has_value()) << "the start did not end";
    return started.value_or(false);
  }

  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create_virtual();
  CallLog log;
  std::shared_ptr<workflow::fakes::FakeAi> ai = std::make_shared<workflow::fakes::FakeAi>(log, *rt);
  std::shared_ptr<WatchedPlatform> platform = std::make_shared<WatchedPlatform>(log, *rt);
  std::shared_ptr<WatchedHost> host = std::make_shared<WatchedHost>(log);
  workflow::fakes::FakeHistory history{log};
  std::shared_ptr<workflow::WorkflowEngine> engine;

 private:
  shell::HeadlessApp make_app() {
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    return shell::make_headless_app(*rt);
  }

  std::filesystem::path home_;
  shell::HeadlessApp h_;
};

}  // namespace tarnix::actions::testing
