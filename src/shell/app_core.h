#pragma once

// The application's core behind the App, Window and Tray handles: the backend, managed
// state, handlers, services and the pages' event subscriptions. Private to the shell.

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "shell/backend.h"
#include "state/json_text.h"

namespace tarnix::shell {

inline std::string to_page_json(const Json& value) { return state::compact_text(value); }

// One page's subscription to an event.
struct Listener {
  std::uint64_t id;
  std::string event;
  bool any_window;
};

struct AppCore : BackendHost, std::enable_shared_from_this<AppCore> {
  AppCore(std::unique_ptr<Backend> b, runtime::Runtime& rt, AppContext ctx)
      : backend(std::move(b)), runtime(rt), context_(std::move(ctx)) {}

  std::unique_ptr<Backend> backend;
  runtime::Runtime& runtime;
  AppContext context_;
  ManagedState state;
  InvokeHandler invoke;
  SetupHook setup;
  RunEventHandler run_handler;
  AnotherStartHandler on_another_start;
  AutomationWindowHandler automation_handler;

  std::vector<std::string> service_names;
  std::unique_ptr<UrlOpener> url_opener;
  std::unique_ptr<Dialogs> dialogs;
  std::unique_ptr<Clipboard> clipboard;
  std::unique_ptr<GlobalHotkeys> hotkeys;
  std::unique_ptr<LaunchAtLogin> launch_at_login;
  std::optional<UpdaterSettings> updater;

  // Touched on the main thread only.
  std::map<std::string, std::function<void(const App&, const std::string&)>> tray_handlers;
  std::map<std::string, std::vector<Listener>, std::less<>> listeners;
  std::uint64_t next_listener_id = 1;
  // Pages loaded again after their web process ended, until they go: each of their new
  // listeners is told to the run handler, since they missed what was sent meanwhile.
  std::set<std::string, std::less<>> reloaded_pages;
  bool ready = false;
  bool another_start_waiting = false;

  App app() { return App(shared_from_this()); }

  // Runs `f` on the main thread and answers its result; `fallback` when it cannot run.
  template <class R, class F>
  R on_main(R fallback, F f) {
    if (backend->is_main_thread()) return f();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    if (!backend->post([promise, f = std::move(f)]() mutable { promise->set_value(f()); })) {
      return fallback;
    }
    try {
      return future.get();
    } catch (const std::future_error&) {
      return fallback;  // the loop ended before the task ran
    }
  }

  bool run_or_post(std::function<void()> f) {
    if (backend->is_main_thread()) {
      f();
      return true;
    }
    return backend->post(std::move(f));
  }

  // --- BackendHost ---
  const AppContext& context() const override { return context_; }

  void loop_ready() override {
    App self = app();
    if (setup) {
      Outcome outcome = setup(self);
      if (!outcome) fatal("setup failed: " + outcome.error());
    }
    if (run_handler) run_handler(self, RunEvent{RunEvent::Kind::Ready, std::nullopt});
    ready = true;
    if (std::exchange(another_start_waiting, false)) another_start();
  }

  // A start that came while this one was still starting is handled once it is ready.
  void another_start() override {
    if (!ready) {
      another_start_waiting = true;
    } else if (on_another_start) {
      on_another_start(app());
    }
  }

  std::optional<std::string> automation_window() override {
    if (!ready || !automation_handler) return std::nullopt;
    return automation_handler(app());
  }

  void hotkey_window_focus(bool focused) override {
    RunEvent event{RunEvent::Kind::HotkeyWindowFocus, std::nullopt};
    event.focused = focused;
    if (run_handler) run_handler(app(), event);
  }

  void page_reloaded(const std::string& label) override { reloaded_pages.insert(label); }

  bool exit_requested(std::optional<int> code) override {
    bool prevented = false;
    RunEvent event{RunEvent::Kind::ExitRequested, code, &prevented};
    if (run_handler) run_handler(app(), event);
    return !prevented;
  }

  // --- the bridge (bridge.cpp) ---
  void page_message(const std::string& label, bool our_origin, std::string_view text,
                    Reply reply) override;
  void page_gone(const std::string& label) override;
  // The shell's own page operations.
  void shell_operation(const std::string& label, const std::string& op, const Json& args,
                       const Reply& reply);
  // Main thread: hands an event to every page with a listener that should get it. A
  // window-scope listener gets what is addressed to its window or to every window.
  void deliver(const std::optional<std::string>& target, const std::string& event,
               const std::string& payload_json);
  bool emit(std::optional<std::string> target, std::string_view event, std::string payload);

  void menu_clicked(const std::string& tray_id, const std::string& item_id) override {
    auto it = tray_handlers.find(tray_id);
    if (it != tray_handlers.end() && it->second) it->second(app(), item_id);
  }
};

}  // namespace tarnix::shell
