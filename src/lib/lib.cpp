#include "lib/lib.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "actions/menu_prompt.h"
#include "actions/voice_recorder.h"
#include "actions/voice_session.h"
#include "app_state/app_state.h"
#include "base/check.h"
#include "commands/commands.h"
#include "context/context.h"
#include "host/host.h"
#include "lib/cached_probe.h"
#include "lib/exit_path.h"
#include "lib/reap_children.h"
#include "os/x11/key_monitor.h"
#include "os/x11/x11.h"
#include "overlay/overlay_manager.h"
#include "platform/mac_platform.h"
#include "shell/gtk/gtk_backend.h"
#include "shortcuts/modifier_monitor.h"
#include "shortcuts/register_hotkeys.h"
#include "storage/onboarding.h"
#include "tray/tray.h"
#include "tray/windows.h"
#include "update/pending_update.h"
#include "update/updater.h"
#include "wiring/ai_backend.h"
#include "wiring/duck_percent.h"
#include "wiring/event_emitter.h"
#include "wiring/history_sink.h"
#include "workflow/engine.h"

namespace tarnix::lib {

namespace {

constexpr runtime::Duration kFirstMicrophoneCheckAfter = std::chrono::milliseconds(1500);

// The platform port together with the desktop connection it works on.
struct DesktopPlatform {
  DesktopPlatform(runtime::Runtime& rt, std::function<std::int32_t()> duck_percent,
                  std::filesystem::path data_dir)
      : os(os::x11::create({})), platform(rt, *os, std::move(duck_percent), std::move(data_dir)) {}
  std::unique_ptr<os::Os> os;
  platform::MacPlatform platform;
};

class ShellEvents final : public wiring::EventEmitter {
 public:
  explicit ShellEvents(shell::App app) : app_(std::move(app)) {}
  void emit_to_all(std::string_view event, const std::string& payload_json) override {
    app_.emit_json(event, payload_json);
  }
  void emit_history(std::uint64_t number, std::string payload_json) override {
    commands::announce_serialized_history(app_, number, std::move(payload_json));
  }

 private:
  shell::App app_;
};

// What the permission check reads: the desktop connection the engine works on. The pages
// ask from the main thread every two seconds, and the capture sources come from the sound
// server, which may be slow or stuck: that answer is the last one the blocking pool found.
commands::Permissions desktop_permissions(runtime::Runtime& rt,
                                          const std::shared_ptr<DesktopPlatform>& desktop) {
  // Asked a moment after start, when the tray is up and before a page looks: the sound
  // server's library is loaded off the start-up path.
  auto microphone = std::make_shared<CachedProbe>(
      rt,
      [desktop] {
        return desktop->os->capture_authorization_status() == os::CaptureAuthorization::Authorized;
      },
      kFirstMicrophoneCheckAfter);
  return {[desktop] { return desktop->os->accessibility_trusted(); },
          [microphone] { return microphone->look(); }};
}

std::shared_ptr<workflow::WorkflowEngine> build_engine(
    const shell::App& app, app_state::AppState& state,
    const std::shared_ptr<DesktopPlatform>& desktop) {
  runtime::Runtime& rt = app.runtime();
  auto ai = std::make_shared<wiring::AiBackendAdapter>(rt, state);
  std::shared_ptr<workflow::Platform> platform(desktop, &desktop->platform);
  auto host = std::make_shared<host::AppHost>(app);
  auto events = std::make_shared<ShellEvents>(app);
  workflow::HistorySink history = [events, sink = wiring::make_history_sink(state, *events)](
                                      state::HistoryEntry entry) { sink(std::move(entry)); };
  return std::make_shared<workflow::WorkflowEngine>(std::move(ai), std::move(platform),
                                                    std::move(host), std::move(history), rt);
}

// The microphone's connection is made a moment after start, off the start-up path, so that
// the first hold records at once.
runtime::Task<void> prepare_recorder(runtime::Runtime& rt,
                                     std::shared_ptr<actions::VoiceRecorder> recorder) {
  co_await rt.sleep(kFirstMicrophoneCheckAfter);
  os::Recorder* native = recorder->native();  // kept by the parameter
  co_await rt.run_blocking([native] { native->prepare(); });
}

void apply_onboarding_rule(const shell::App& app, const app_state::AppState& state) {
  if (storage::load_onboarding_completed(state.data_dir)) {
    app.set_activation_policy(shell::ActivationPolicy::Accessory);
  } else {
    app.post_to_main([app] { tray::open_onboarding_window(app); });
  }
}

shell::AppContext build_context_on_big_stack() {
  struct Job {
    std::optional<shell::AppContext> context;
  } job;
  pthread_attr_t attr;
  pthread_t thread;
  bool started =
      pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, 8 * 1024 * 1024) == 0 &&
      pthread_create(
          &thread, &attr,
          [](void* arg) -> void* {
            try {
              static_cast<Job*>(arg)->context = context::build_app_context();
            } catch (const std::exception& e) {
              std::fprintf(stderr, "creating the application context failed: %s\n", e.what());
            }
            return nullptr;
          },
          &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.context) std::exit(101);
  return std::move(*job.context);
}

// The desktop cannot be reached (no display, say): the user's set-up, not a fault of ours,
// so one line and exit status 1, no abort.
[[noreturn]] void refuse_start(const std::string& error) {
  std::fprintf(stderr, "tarnix: error while building Tarnix: %s\n", error.c_str());
  std::exit(1);
}

int run_app(StartOptions options) {
  wait_for_inherited_children();
  // Before GTK and WebKit read it; a restart passes this environment on.
  remove_inspector_variables(options);
  auto backend = shell::make_gtk_backend({.automation = options.automation});
  if (!backend) refuse_start(backend.error());
  auto rt = runtime::Runtime::create();
  shell::Builder builder(std::move(*backend), *rt);
  configure(builder);
  auto app = builder.build(build_context_on_big_stack());
  if (!app) fatal("error while building Tarnix: " + app.error());
  quit_on_termination_signals(*app);
  const int code = app->run(on_run_event).value_or(0);
  return finish_run(*app, *rt, code);
}

}  // namespace

void configure(shell::Builder& builder) {
  builder.url_opener()
      .dialogs()
      .clipboard()
      .process()
      .global_hotkeys()
      .launch_at_login(shell::LaunchMode::LaunchAgent, {})
      .updater()
      .invoke_handler(commands::invoke_handler)
      .setup([](const shell::App& app) { return setup_app(app, ai::ApiBases::from_environment()); })
      .single_instance(on_another_start)
      .automation_window(tray::window_for_automation);
}

// The tray may be hidden on this desktop: starting the program again is how to reach it.
void on_another_start(const shell::App& app) { tray::open_settings_window(app); }

void run(StartOptions options) { std::exit(run_app(options)); }

void sync_login_item(shell::LaunchAtLogin& login, bool enabled_in_settings) {
  Result<bool, std::string> enabled = login.is_enabled();
  if (enabled_in_settings) {
    if (!enabled || !*enabled) (void)login.enable();
  } else if (enabled && *enabled) {
    (void)login.disable();
  }
}

shell::Outcome setup_app(const shell::App& app, const ai::ApiBases& api_bases) {
  app.manage_shared(std::shared_ptr<app_state::AppState>(app_state::AppState::create(api_bases)));
  app_state::AppState& state = app.state<app_state::AppState>();
  // An install killed on its way may have left a whole unpacked version beside ours.
  update::remove_install_leftovers(update::this_installation({}));
  app.manage_shared(std::make_shared<update::PendingUpdate>());
  app.manage_shared(std::make_shared<overlay::OverlayManager>(app));
  app.manage_shared(std::make_shared<actions::VoiceSession>());
  os::x11::SoundDevices sound = os::x11::open_sound_devices({});
  auto recorder = std::make_shared<actions::VoiceRecorder>(std::move(sound.microphone));
  app.manage_shared(recorder);
  app.manage_shared(std::shared_ptr<os::SoundOutput>(std::move(sound.speakers)));
  app.runtime().spawn(prepare_recorder(app.runtime(), recorder));
  auto desktop = std::make_shared<DesktopPlatform>(
      app.runtime(),
      [app] { return wiring::recording_duck_percent(app.state<app_state::AppState>()); },
      state.data_dir);
  app.manage(build_engine(app, state, desktop));
  // The desktop hands the clipboard on at exit, also when the state cannot be freed.
  app.manage_shared(std::shared_ptr<os::Os>(desktop, desktop->os.get()));
  app.manage(desktop_permissions(app.runtime(), desktop));

  app.manage_shared(
      std::make_shared<shortcuts::ModifierMonitor>([] { return os::x11::open_key_tap({}); }));
  std::vector<state::Prompt> prompts = state.prompts.copy();
  shortcuts::register_hotkeys(app, prompts);

  sync_login_item(app.launch_at_login(), state.settings.lock()->launch_at_login_enabled);
  apply_onboarding_rule(app, state);

  auto menu = tray::build_tray_menu(prompts);
  if (!menu) return unexpected(menu.error());
  app.manage_shared(tray::load_tray_frames());
  auto created = tray::create_main_tray(
      app, std::move(*menu), [](const shell::App& a, const std::string& item_id) {
        tray::handle_menu_event(a, item_id, actions::run_menu_prompt);
      });
  if (!created) return unexpected(created.error());
  return shell::Done{};
}

void on_run_event(const shell::App& app, const shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEvent::Kind::ExitRequested:
      if (!event.exit_code) event.prevent_exit();
      break;
    case shell::RunEvent::Kind::Ready:
      app.state<overlay::OverlayManager>().sync_with_monitors();
      break;
    case shell::RunEvent::Kind::Exit:
      break;
    case shell::RunEvent::Kind::HotkeyWindowFocus:
      shortcuts::pause_hotkeys(app, event.focused);
      break;
    case shell::RunEvent::Kind::PageListensAgain:
      app.state<overlay::OverlayManager>().page_listens_again(event.window, event.event);
      break;
  }
}

}  // namespace tarnix::lib
