#include "shell/app.h"

#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <utility>

#include "shell/backend.h"
#include "state/json_text.h"

namespace tarnix::shell {
namespace {

constexpr std::string_view kShellPrefix = "shell:";

std::string to_page_json(const Json& value) { return state::compact_text(value); }

struct Listener {
  std::uint64_t id;
  std::string event;
  bool any_window;
};

}  // namespace

struct Reply::State {
  std::atomic<bool> answered{false};
  Sink sink;
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Reply::resolve(const Json& value) const {
  if (state_->answered.exchange(true)) return;
  state_->sink(true, to_page_json(value));
}

void Reply::reject(std::string text) const {
  if (state_->answered.exchange(true)) return;
  state_->sink(false, std::move(text));
}

bool Reply::answered() const { return state_->answered; }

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

  bool exit_requested(std::optional<int> code) override {
    bool prevented = false;
    RunEvent event{RunEvent::Kind::ExitRequested, code, &prevented};
    if (run_handler) run_handler(app(), event);
    return !prevented;
  }

  void page_message(const std::string& label, bool our_origin, std::string_view text,
                    Reply reply) override {
    if (!our_origin) {
      reply.reject("the bridge answers only the application's own pages");
      return;
    }
    auto parsed = state::parse_json_text(text, state::DuplicateKeys::LastWins);
    if (!parsed || !parsed->is_object() || !parsed->contains("cmd") ||
        !(*parsed)["cmd"].is_string()) {
      reply.reject("malformed page call");
      return;
    }
    Json& message = *parsed;
    std::string name = message["cmd"];
    Json args = Json::object();
    if (message.contains("args") && message["args"].is_object()) args = std::move(message["args"]);
    if (name.starts_with(kShellPrefix)) {
      shell_operation(label, name.substr(kShellPrefix.size()), args, reply);
      return;
    }
    bool handled = invoke && invoke(app(), PageCommand{name, std::move(args), label, reply});
    if (!handled) reply.reject("Command " + name + " not found");
  }

  void page_gone(const std::string& label) override { listeners.erase(label); }

  void menu_clicked(const std::string& tray_id, const std::string& item_id) override {
    auto it = tray_handlers.find(tray_id);
    if (it != tray_handlers.end() && it->second) it->second(app(), item_id);
  }

  // --- the shell's own page operations ---
  void shell_operation(const std::string& label, const std::string& op, const Json& args,
                       const Reply& reply) {
    if (!context_.capabilities.allows(label, true, op)) {
      reply.reject("shell operation " + op + " is not allowed in window " + label);
      return;
    }
    auto text_arg = [&](const char* key) -> std::optional<std::string> {
      auto it = args.find(key);
      if (it == args.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    if (op == "event.listen") {
      auto event = text_arg("event");
      auto scope = text_arg("scope");
      if (!event || !scope || (*scope != "any" && *scope != "window")) {
        reply.reject("event.listen needs an event name and the scope any or window");
        return;
      }
      std::uint64_t id = next_listener_id++;
      listeners[label].push_back({id, *event, *scope == "any"});
      reply.resolve(id);
    } else if (op == "event.unlisten") {
      auto id = args.find("id");
      if (id != args.end() && id->is_number_unsigned()) {
        std::erase_if(listeners[label],
                      [&](const Listener& l) { return l.id == id->get<std::uint64_t>(); });
      }
      reply.resolve(nullptr);
    } else if (op == "event.emit" || op == "event.emit_to") {
      auto event = text_arg("event");
      auto target = text_arg("target");
      if (!event || (op == "event.emit_to" && !target)) {
        reply.reject(op + " needs an event name" + (target ? "" : " and a target"));
        return;
      }
      const auto payload = args.find("payload");
      deliver(op == "event.emit" ? std::nullopt : target, *event,
              payload == args.end() ? "null" : to_page_json(*payload));
      reply.resolve(nullptr);
    } else {
      reply.reject("shell operation " + op + " is not available");
    }
  }

  // Main thread: hands an event to every page with a listener that should get it. A
  // window-scope listener gets what is addressed to its window or to every window.
  void deliver(const std::optional<std::string>& target, const std::string& event,
               const std::string& payload_json) {
    for (const auto& [label, list] : listeners) {
      std::vector<std::uint64_t> ids;
      for (const Listener& l : list) {
        if (l.event == event && (l.any_window || !target || *target == label)) {
          ids.push_back(l.id);
        }
      }
      if (!ids.empty()) backend->deliver_event(label, event, ids, payload_json);
    }
  }

  bool emit(std::optional<std::string> target, std::string_view event, std::string payload) {
    return run_or_post([self = shared_from_this(), target = std::move(target),
                        event = std::string(event),
                        payload = std::move(payload)] { self->deliver(target, event, payload); });
  }
};

// --- Window ---

bool Window::show() const {
  return core_->on_main(false, [c = core_, l = label_] { return c->backend->show_window(l); });
}
bool Window::hide() const {
  return core_->on_main(false, [c = core_, l = label_] { return c->backend->hide_window(l); });
}
bool Window::set_focus() const {
  return core_->on_main(false, [c = core_, l = label_] { return c->backend->focus_window(l); });
}
bool Window::close() const {
  return core_->on_main(false, [c = core_, l = label_] { return c->backend->close_window(l); });
}
bool Window::is_visible() const {
  return core_->on_main(false,
                        [c = core_, l = label_] { return c->backend->is_window_visible(l); });
}
std::optional<std::string> Window::title() const {
  return core_->on_main(std::optional<std::string>(),
                        [c = core_, l = label_] { return c->backend->window_title(l); });
}
std::optional<LogicalSize> Window::inner_size() const {
  return core_->on_main(std::optional<LogicalSize>(),
                        [c = core_, l = label_] { return c->backend->window_inner_size(l); });
}
bool Window::set_ignore_cursor_events(bool ignore) const {
  return core_->on_main(false, [c = core_, l = label_, ignore] {
    return c->backend->set_ignore_cursor_events(l, ignore);
  });
}
bool Window::set_content_size(LogicalSize size) const {
  return core_->on_main(
      false, [c = core_, l = label_, size] { return c->backend->set_content_size(l, size); });
}
bool Window::set_frame_origin(LogicalPosition origin) const {
  return core_->on_main(
      false, [c = core_, l = label_, origin] { return c->backend->set_frame_origin(l, origin); });
}
bool Window::set_on_all_workspaces() const {
  return core_->on_main(false,
                        [c = core_, l = label_] { return c->backend->set_on_all_workspaces(l); });
}
bool Window::set_floating_level() const {
  return core_->on_main(false,
                        [c = core_, l = label_] { return c->backend->set_floating_level(l); });
}
bool Window::order_front_regardless() const {
  return core_->on_main(false,
                        [c = core_, l = label_] { return c->backend->order_front_regardless(l); });
}

// --- Tray ---

bool Tray::set_icon(const Image& icon, bool as_template) const {
  return core_->on_main(false, [c = core_, id = id_, icon, as_template] {
    return c->backend->set_tray_icon(id, icon, as_template);
  });
}
bool Tray::set_menu(const Menu& menu) const {
  return core_->on_main(
      false, [c = core_, id = id_, menu] { return c->backend->set_tray_menu(id, menu); });
}
bool Tray::set_tooltip(const std::string& tooltip) const {
  return core_->on_main(
      false, [c = core_, id = id_, tooltip] { return c->backend->set_tray_tooltip(id, tooltip); });
}

// --- App ---

namespace {

// A service asked for but never registered is a failed internal check.
template <class S>
S& registered(const std::unique_ptr<S>& service) {
  TARNIX_CHECK(service != nullptr);
  return *service;
}

}  // namespace

ManagedState& App::state_store() const { return core_->state; }
const AppContext& App::context() const { return core_->context_; }
runtime::Runtime& App::runtime() const { return core_->runtime; }

std::optional<Window> App::window(std::string_view label) const {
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
        if (c->backend->has_window(settings.label)) {
          return unexpected("a window labelled " + settings.label + " already exists");
        }
        return c->backend->build_window(settings);
      });
  if (!built) return unexpected(built.error());
  return Window(core_, settings.label);
}

bool App::emit(std::string_view event, const Json& payload) const {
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
  std::string id = settings.id;
  Outcome created = core_->on_main(
      Outcome(unexpected(std::string("the main loop has ended"))),
      [c = core_, settings = std::move(settings)]() mutable -> Outcome {
        if (c->backend->has_tray(settings.id)) {
          return unexpected("a tray icon with id " + settings.id + " already exists");
        }
        Outcome outcome = c->backend->create_tray(settings);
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
  bool posted = core->run_or_post([core, code] {
    if (core->exit_requested(code)) core->backend->quit(code);
  });
  if (!posted) core->backend->quit(code);
}

void App::restart() const {
  auto core = core_;
  if (!core->run_or_post([core] { core->backend->restart(); })) core->backend->restart();
}

UrlOpener& App::url_opener() const { return registered(core_->url_opener); }
Dialogs& App::dialogs() const { return registered(core_->dialogs); }
Clipboard& App::clipboard() const { return registered(core_->clipboard); }
GlobalHotkeys& App::global_hotkeys() const { return registered(core_->hotkeys); }
LaunchAtLogin& App::launch_at_login() const { return registered(core_->launch_at_login); }
const UpdaterSettings& App::updater() const {
  TARNIX_CHECK(core_->updater.has_value());
  return *core_->updater;
}
std::vector<std::string> App::service_names() const { return core_->service_names; }

std::optional<int> App::run(RunEventHandler handler) const {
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
  core_->run_handler = std::move(handler);
  std::optional<int> code = core_->backend->run();
  if (code && core_->run_handler) {
    core_->run_handler(*this, RunEvent{RunEvent::Kind::Exit, code});
  }
  return code;
}

void App::shutdown() const {
  core_->state.clear();
  core_->invoke = nullptr;
  core_->setup = nullptr;
  core_->run_handler = nullptr;
  core_->on_another_start = nullptr;
  core_->tray_handlers.clear();
}

// --- Builder ---

struct BuilderState {
  std::unique_ptr<Backend> backend;
  runtime::Runtime* runtime;
  std::vector<std::string> services;
  std::vector<std::string> launch_args;
  InvokeHandler invoke;
  SetupHook setup;
  AnotherStartHandler on_another_start;
};

Builder::Builder(std::unique_ptr<Backend> backend, runtime::Runtime& runtime)
    : state_(std::make_unique<BuilderState>()) {
  state_->backend = std::move(backend);
  state_->runtime = &runtime;
}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::url_opener() {
  state_->services.push_back("url-opener");
  return *this;
}
Builder& Builder::dialogs() {
  state_->services.push_back("dialogs");
  return *this;
}
Builder& Builder::clipboard() {
  state_->services.push_back("clipboard");
  return *this;
}
Builder& Builder::process() {
  state_->services.push_back("process");
  return *this;
}
Builder& Builder::global_hotkeys() {
  state_->services.push_back("global-hotkeys");
  return *this;
}
Builder& Builder::launch_at_login(LaunchMode, std::vector<std::string> args) {
  state_->services.push_back("launch-at-login");
  state_->launch_args = std::move(args);
  return *this;
}
Builder& Builder::updater() {
  state_->services.push_back("updater");
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  state_->invoke = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  state_->setup = std::move(hook);
  return *this;
}
Builder& Builder::single_instance(AnotherStartHandler on_another_start) {
  state_->on_another_start = std::move(on_another_start);
  return *this;
}

namespace {

Result<UpdaterSettings, std::string> updater_settings(const AppConfig& config) {
  auto it = config.plugins.find("updater");
  if (it == config.plugins.end() || !it->is_object()) {
    return unexpected(std::string("the updater has no configuration"));
  }
  UpdaterSettings settings;
  const auto& endpoints = it->value("endpoints", nlohmann::ordered_json::array());
  for (const auto& e : endpoints) {
    if (!e.is_string() || !e.get<std::string>().starts_with("https://")) {
      return unexpected(std::string("an updater endpoint must be an https URL"));
    }
    settings.endpoints.push_back(e);
  }
  if (settings.endpoints.empty()) return unexpected(std::string("the updater has no endpoint"));
  if (!it->contains("pubkey") || !(*it)["pubkey"].is_string()) {
    return unexpected(std::string("the updater has no public key"));
  }
  settings.pubkey = (*it)["pubkey"];
  settings.windows_install_mode =
      it->value("windows", nlohmann::ordered_json::object()).value("installMode", "");
  return settings;
}

}  // namespace

Result<App, std::string> Builder::build(AppContext context) {
  TARNIX_CHECK(state_->backend != nullptr);
  auto core =
      std::make_shared<AppCore>(std::move(state_->backend), *state_->runtime, std::move(context));
  core->invoke = std::move(state_->invoke);
  core->setup = std::move(state_->setup);
  core->on_another_start = std::move(state_->on_another_start);
  Backend& backend = *core->backend;
  backend.attach(*core);
  for (const std::string& name : state_->services) {
    if (name == "url-opener") core->url_opener = backend.make_url_opener();
    if (name == "dialogs") core->dialogs = backend.make_dialogs();
    if (name == "clipboard") core->clipboard = backend.make_clipboard();
    if (name == "global-hotkeys") core->hotkeys = backend.make_global_hotkeys();
    if (name == "launch-at-login") {
      core->launch_at_login = backend.make_launch_at_login(state_->launch_args);
    }
    if (name == "updater") {
      auto settings = updater_settings(core->context_.config);
      if (!settings) return unexpected(settings.error());
      core->updater = std::move(*settings);
    }
    core->service_names.push_back(name);
  }
  return App(core);
}

}  // namespace tarnix::shell
