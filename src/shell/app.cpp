/*
 * Each App operation forwards to the shared AppCore. Backend queries and changes go through
 * core_->on_main, which runs a lambda on the main thread and returns its answer, or the first
 * argument when that cannot happen (build_window's fallback reads "the main loop has ended"). The
 * lambdas capture their own copy of core_ and turn string_views into owned strings, so everything
 * they use stays alive on the main thread. exit and restart are the exception: they hand work over
 * with run_or_post, and when that fails they act directly on the calling thread.
 */
#include <cstdio>

#include "shell/app_core.h"

namespace tarnix::shell {

// --- App ---

namespace {

// A service asked for but never registered is a failed internal check.
template <class S>
S& registered(const std::unique_ptr<S>& service) {
  // Services are held as unique_ptrs that stay null unless registered, so a null here means the
  // Builder never enabled this service.
  TARNIX_CHECK(service != nullptr);
  return *service;
}

}  // namespace

ManagedState& App::state_store() const { return core_->state; }
const AppContext& App::context() const { return core_->context_; }
runtime::Runtime& App::runtime() const { return core_->runtime; }

std::optional<Window> App::window(std::string_view label) const {
  // With the false fallback, a window is reported missing when the main thread cannot answer, and
  // no Window is built.
  bool exists = core_->on_main(
      false, [c = core_, l = std::string(label)] { return c->backend->has_window(l); });
  if (!exists) return std::nullopt;
  return Window(core_, std::string(label));
}

std::vector<std::string> App::window_labels() const {
  return core_->on_main(std::vector<std::string>(),
                        [c = core_] { return c->backend->window_labels(); });
}

Result<Window, std::string> App::build_window(const WindowSettings& settings) const {
  Outcome built = core_->on_main(
      Outcome(unexpected(std::string("the main loop has ended"))),
      [c = core_, settings]() -> Outcome {
        // The duplicate test and the build run in one main-thread task, so no other task on that
        // thread can add the same label between them.
        if (c->backend->has_window(settings.label)) {
          return unexpected("a window labelled " + settings.label + " already exists");
        }
        return c->backend->build_window(settings);
      });
  // The backend's error text, or the duplicate message, goes to the caller unchanged.
  if (!built) return unexpected(built.error());
  return Window(core_, settings.label);
}

bool App::emit(std::string_view event, const Json& payload) const {
  // A nullopt target sends the event to every window; the payload is first turned into the text
  // pages expect.
  return core_->emit(std::nullopt, event, to_page_json(payload));
}

bool App::emit_to(std::string_view label, std::string_view event, const Json& payload) const {
  return core_->emit(std::string(label), event, to_page_json(payload));
}

bool App::emit_json(std::string_view event, std::string payload_json) const {
  return core_->emit(std::nullopt, event, std::move(payload_json));
}

bool App::emit_json_to(std::string_view label, std::string_view event,
                       std::string payload_json) const {
  return core_->emit(std::string(label), event, std::move(payload_json));
}

bool App::listens(std::string_view label, std::string_view event) const {
  return core_->on_main(false, [c = core_, label = std::string(label), event = std::string(event)] {
    // listeners is keyed by window label, and each entry holds that page's Listener records; a
    // window with no entry listens for nothing.
    auto it = c->listeners.find(label);
    if (it == c->listeners.end()) return false;
    return std::ranges::any_of(it->second, [&](const Listener& l) { return l.event == event; });
  });
}

bool App::on_main_thread() const { return core_->backend->is_main_thread(); }

bool App::post_to_main(std::function<void()> task) const {
  return core_->backend->post(std::move(task));
}

std::vector<Monitor> App::monitors() const {
  return core_->on_main(std::vector<Monitor>(), [c = core_] { return c->backend->monitors(); });
}

std::optional<Monitor> App::primary_monitor() const {
  return core_->on_main(std::optional<Monitor>(),
                        [c = core_] { return c->backend->primary_monitor(); });
}

std::optional<PhysicalPosition> App::cursor_position() const {
  return core_->on_main(std::optional<PhysicalPosition>(),
                        [c = core_] { return c->backend->cursor_position(); });
}

Result<Tray, std::string> App::create_tray(TraySettings settings) const {
  // The id is copied out first because settings is moved into the lambda.
  std::string id = settings.id;
  Outcome created = core_->on_main(
      Outcome(unexpected(std::string("the main loop has ended"))),
      [c = core_, settings = std::move(settings)]() mutable -> Outcome {
        if (c->backend->has_tray(settings.id)) {
          return unexpected("a tray icon with id " + settings.id + " already exists");
        }
        Outcome outcome = c->backend->create_tray(settings);
        // The menu handler is stored only when the backend created the icon. It is keyed by the
        // tray id, replacing nothing, since a duplicate id was refused above.
        if (outcome) c->tray_handlers[settings.id] = std::move(settings.on_menu_event);
        return outcome;
      });
  if (!created) return unexpected(created.error());
  return Tray(core_, std::move(id));
}

std::optional<Tray> App::tray_by_id(std::string_view id) const {
  bool exists =
      core_->on_main(false, [c = core_, id = std::string(id)] { return c->backend->has_tray(id); });
  if (!exists) return std::nullopt;
  return Tray(core_, std::string(id));
}

bool App::set_activation_policy(ActivationPolicy policy) const {
  return core_->on_main(false,
                        [c = core_, policy] { return c->backend->set_activation_policy(policy); });
}

void App::exit(int code) const {
  auto core = core_;
  // The backend quits only when exit_requested(code) answers true. When the closure could be
  // neither run nor posted, quit is called here on the calling thread instead.
  bool posted = core->run_or_post([core, code] {
    if (core->exit_requested(code)) core->backend->quit(code);
  });
  if (!posted) core->backend->quit(code);
}

void App::restart() const {
  auto core = core_;
  bool posted = core->run_or_post([core] {
    if (core->exit_requested(0)) core->backend->restart();
  });
  // Like exit with code 0, except that the backend restarts instead of quitting.
  if (!posted) core->backend->restart();
}

bool App::restart_requested() const { return core_->backend->restart_requested(); }
void App::start_again() const { core_->backend->exec_self(); }

UrlOpener& App::url_opener() const { return registered(core_->url_opener); }
Dialogs& App::dialogs() const { return registered(core_->dialogs); }
Clipboard& App::clipboard() const { return registered(core_->clipboard); }
GlobalHotkeys& App::global_hotkeys() const { return registered(core_->hotkeys); }
LaunchAtLogin& App::launch_at_login() const { return registered(core_->launch_at_login); }
const UpdaterSettings& App::updater() const {
  // The updater settings are an optional value rather than a service pointer, so registration is
  // checked with has_value.
  TARNIX_CHECK(core_->updater.has_value());
  return *core_->updater;
}
std::vector<std::string> App::service_names() const { return core_->service_names; }

std::optional<int> App::run(RunEventHandler handler) const {
  // The instance claim is made only when single_instance registered a handler. Both non-first
  // answers return 0 before the handler is stored or the loop starts.
  if (core_->on_another_start) {
    switch (core_->backend->claim_instance(core_->context_.config.identifier)) {
      case InstanceClaim::First:
        break;
      case InstanceClaim::Activated:
        return 0;
      case InstanceClaim::AnotherRuns:
        std::fprintf(stderr, "%s is already running\n",
                     core_->context_.config.product_name.c_str());
        return 0;
    }
  }
  // The handler is stored before run so that the backend can deliver events while the loop runs.
  core_->run_handler = std::move(handler);
  std::optional<int> code = core_->backend->run();
  // No code means the loop has not ended (the in-memory backend), so Exit is sent only once a code
  // exists.
  if (code && core_->run_handler) {
    core_->run_handler(*this, RunEvent{RunEvent::Kind::Exit, code});
  }
  return code;
}

void App::shutdown() const {
  // Managed state is cleared first; resetting the std::function members then frees whatever their
  // closures captured.
  core_->state.clear();
  core_->invoke = nullptr;
  core_->setup = nullptr;
  core_->run_handler = nullptr;
  core_->on_another_start = nullptr;
  core_->tray_handlers.clear();
}

}  // namespace tarnix::shell
