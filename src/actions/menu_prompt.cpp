/*
 * Turns a tray menu item id into a prompt run. The id must start with "prompt:" and carry a
 * parseable Uuid that names a stored prompt, or nothing happens. A text prompt runs on the shared
 * engine as a spawned task. Any other input mode goes to toggle_voice, which stops a busy engine's
 * recording or else starts one.
 */
#include "actions/menu_prompt.h"

#include <memory>
#include <optional>
#include <string_view>

#include "actions/actions.h"
#include "app_state/app_state.h"
#include "workflow/engine.h"

namespace tarnix::actions {

namespace {

// Taking the engine pointer by value keeps the engine alive until the text workflow ends.
runtime::Task<void> run_text(std::shared_ptr<workflow::WorkflowEngine> engine,
                             state::Prompt prompt) {
  co_await engine->run_text_prompt(std::move(prompt));
}

}  // namespace

void run_menu_prompt(const shell::App& app, const std::string& item_id) {
  constexpr std::string_view kPrefix = "prompt:";
  if (!item_id.starts_with(kPrefix)) return;
  const std::optional<state::Uuid> id =
      state::Uuid::parse(std::string_view(item_id).substr(kPrefix.size()));
  if (!id) return;
  std::optional<state::Prompt> found = find_prompt(app, *id);
  if (!found) return;
  if (found->input_mode != state::InputMode::Text) {
    toggle_voice(app, *id);
    return;
  }
  auto engine = app.state<std::shared_ptr<workflow::WorkflowEngine>>();
  app.runtime().spawn(run_text(std::move(engine), std::move(*found)));
}

}  // namespace tarnix::actions
