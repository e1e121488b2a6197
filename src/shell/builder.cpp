/*
 * Collects the application's parts before the core exists and hands them over in build. Each
 * service call only records a name, in call order. build moves the backend and handlers into a new
 * AppCore and attaches the backend to it. It then asks the backend to create each named service
 * and checks the updater configuration. The backend is moved out, so build can succeed only once
 * per builder.
 */
#include "shell/app_core.h"

namespace tarnix::shell {

// --- Builder ---

struct BuilderState {
  std::unique_ptr<Backend> backend;
  runtime::Runtime* runtime;
  std::vector<std::string> services;
  std::vector<std::string> launch_args;
  InvokeHandler invoke;
  SetupHook setup;
  AnotherStartHandler on_another_start;
  AutomationWindowHandler automation_window;
};

Builder::Builder(std::unique_ptr<Backend> backend, runtime::Runtime& runtime)
    : state_(std::make_unique<BuilderState>()) {
  state_->backend = std::move(backend);
  state_->runtime = &runtime;
}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

// Each service call appends its name; calling one twice records it twice, and build then creates
// it twice, keeping the later object.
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
// process has no service object: build only records its name.
Builder& Builder::process() {
  state_->services.push_back("process");
  return *this;
}
Builder& Builder::global_hotkeys() {
  state_->services.push_back("global-hotkeys");
  return *this;
}
// Only the arguments are kept, and a later call replaces earlier ones.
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

Builder& Builder::automation_window(AutomationWindowHandler handler) {
  state_->automation_window = std::move(handler);
  return *this;
}

namespace {

// https, or plain http to this machine's loopback address (a test build's server).
bool secure_endpoint(const std::string& url) {
  return url.starts_with("https://") || url.starts_with("http://127.0.0.1:") ||
         url.starts_with("http://127.0.0.1/");
}

Result<UpdaterSettings, std::string> updater_settings(const AppConfig& config) {
  auto it = config.plugins.find("updater");
  if (it == config.plugins.end() || !it->is_object()) {
    return unexpected(std::string("the updater has no configuration"));
  }
  UpdaterSettings settings;
  const auto& endpoints = it->value("endpoints", nlohmann::ordered_json::array());
  for (const auto& e : endpoints) {
    if (!e.is_string() || !secure_endpoint(e.get<std::string>())) {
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
  // The backend is moved into the core just below, so a second build on the same builder fails
  // this check.
  TARNIX_CHECK(state_->backend != nullptr);
  auto core =
      std::make_shared<AppCore>(std::move(state_->backend), *state_->runtime, std::move(context));
  core->invoke = std::move(state_->invoke);
  core->setup = std::move(state_->setup);
  core->on_another_start = std::move(state_->on_another_start);
  core->automation_handler = std::move(state_->automation_window);
  Backend& backend = *core->backend;
  // Services are created after the backend knows its host.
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
      // A bad updater configuration makes build fail with its message, and no App is returned.
      if (!settings) return unexpected(settings.error());
      core->updater = std::move(*settings);
    }
    // service_names keeps the builder's call order, duplicates included.
    core->service_names.push_back(name);
  }
  return App(core);
}

}  // namespace tarnix::shell
