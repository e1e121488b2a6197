#include "app_state/app_state.h"
#include "commands/commands.h"
#include "commands/handlers.h"
#include "state/settings.h"

namespace tarnix::commands {

Answer get_settings(const Call& call) {
  auto& state = call.app.state<app_state::AppState>();
  return Answer::json(state::serialize_settings(state.settings.copy()));
}

std::string save_failure(std::string_view what, const storage::Error& error) {
  return "Could not save " + std::string(what) + ": " + error.cause.message();
}

// Replaces the whole record: what the page leaves out takes its default. A record that did
// not reach the disk is not kept; the pages hear the one still in force.
Answer update_settings(const Call& call) {
  auto settings = call.settings("settings");
  if (!settings) return Answer::failure(settings.error());
  auto& state = call.app.state<app_state::AppState>();
  const bool new_ollama_address =
      state.settings.lock()->ollama_base_url != settings->ollama_base_url;
  const auto saved =
      app_state::change_settings(state, [&](state::AppSettings& s) { s = *settings; });
  if (!saved) {
    call.app.emit_json("settings-changed", state::serialize_settings(state.settings.copy()));
    return Answer::failure(save_failure("settings", saved.error()));
  }
  if (new_ollama_address) app_state::reinitialize_ai_clients(state);
  call.app.emit_json("settings-changed", state::serialize_settings(*settings));
  return Answer::null();
}

Answer infer_provider_command(const Call& call) {
  auto model = call.text("model");
  if (!model) return Answer::failure(model.error());
  return Answer::json(state::serialize(infer_provider(*model)));
}

}  // namespace tarnix::commands
