#include "app_state/app_state.h"
#include "commands/commands.h"
#include "commands/handlers.h"
#include "shell/desktop_links.h"
#include "state/json_text.h"
#include "storage/onboarding.h"

namespace tarnix::commands {
namespace {

Answer open_link(const Call& call, const char* link) {
  (void)call.app.url_opener().open_url(link);
  return Answer::null();
}

}  // namespace

// Only reads: never asks the user for anything.
Answer check_permissions(const Call& call) {
  const auto& permissions = call.app.state<Permissions>();
  state::OrderedJson status;
  status["accessibility"] = permissions.accessibility();
  status["microphone"] = permissions.microphone();
  return Answer::json(state::compact_text(status));
}

Answer open_accessibility_settings(const Call& call) {
  return open_link(call, shell::kAccessibilitySettingsLink);
}
Answer open_microphone_settings(const Call& call) {
  return open_link(call, shell::kMicrophoneSettingsLink);
}

// The setting follows the login item only when the service did what was asked. No event:
// the page that asked keeps its own value.
Answer set_launch_at_login(const Call& call) {
  auto on = call.boolean("on");
  if (!on) return Answer::failure(on.error());
  auto& login = call.app.launch_at_login();
  const shell::Outcome done = *on ? login.enable() : login.disable();
  if (!done) {
    return Answer::failure(std::string("Couldn't ") + (*on ? "enable" : "disable") +
                           " launch at login: " + done.error() +
                           ". Try moving Tarnix to /Applications.");
  }
  auto& state = call.app.state<app_state::AppState>();
  const auto saved = app_state::change_settings(
      state, [&](state::AppSettings& s) { s.launch_at_login_enabled = *on; });
  if (!saved) {
    // The login item goes back to what the stored setting says.
    (void)(*on ? login.disable() : login.enable());
    return Answer::failure(save_failure("settings", saved.error()));
  }
  return Answer::null();
}

Answer get_onboarding_completed(const Call& call) {
  const auto& state = call.app.state<app_state::AppState>();
  return Answer::json(json_bool(storage::load_onboarding_completed(state.data_dir)));
}

// Until onboarding.json says so, the walk-through is not complete: after a failed write the
// window stays, so that the page can say why and the user can try again.
Answer complete_onboarding(const Call& call) {
  const auto& state = call.app.state<app_state::AppState>();
  const auto saved = storage::save_onboarding_completed(state.data_dir);
  if (!saved) return Answer::failure(save_failure("onboarding", saved.error()));
  call.app.set_activation_policy(shell::ActivationPolicy::Accessory);
  if (auto window = call.app.window("onboarding")) window->close();
  return Answer::null();
}

// The page's call is dropped with the process.
Answer relaunch_app(const Call& call) {
  call.app.restart();
  return Answer::nothing();
}

// The one place that holds two locks: prompts, then history inside it.
Answer get_system_info(const Call& call) {
  auto& state = call.app.state<app_state::AppState>();
  std::size_t prompts_count = 0, history_count = 0;
  {
    auto prompts = state.prompts.lock();
    prompts_count = prompts->size();
    history_count = state.history.lock()->size();
  }
  state::OrderedJson info;
  info["version"] = call.app.context().config.version;
  info["bundleId"] = call.app.context().config.identifier;
  info["dataDir"] = state.data_dir.string();  // written with U+FFFD for bytes that are not UTF-8
  info["promptsCount"] = prompts_count;
  info["historyCount"] = history_count;
  return Answer::json(state::compact_text(info));
}

}  // namespace tarnix::commands
