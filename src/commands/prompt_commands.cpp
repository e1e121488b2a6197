#include <algorithm>

#include "app_state/app_state.h"
#include "commands/commands.h"
#include "commands/handlers.h"
#include "shortcuts/register_hotkeys.h"
#include "state/prompts.h"
#include "tray/tray.h"

namespace tarnix::commands {
namespace {

app_state::AppState& app_state_of(const Call& call) {
  return call.app.state<app_state::AppState>();
}

// The list is stored: written, then the rest of the program brought in line.
std::vector<state::Prompt> stored(const Call& call) {
  auto& state = app_state_of(call);
  app_state::persist_prompts(state);
  return on_prompts_changed(call.app, state);
}

state::Prompt new_prompt() {
  state::Prompt prompt;
  prompt.id = state::Uuid::random_v4();
  prompt.name = "New Prompt";
  prompt.provider = state::Provider::OpenAi;
  prompt.model = "gpt-5.4-mini";
  prompt.input_mode = state::InputMode::Text;
  prompt.output_mode = state::OutputMode::Paste;
  prompt.is_active = true;
  prompt.is_default = false;
  return prompt;
}

state::Prompt copy_of(const state::Prompt& original) {
  state::Prompt copy = original;
  copy.id = state::Uuid::random_v4();
  copy.name = original.name + " (copy)";
  copy.is_active = false;
  copy.is_default = false;
  copy.hotkey.reset();
  copy.voice_start_hotkey.reset();
  copy.voice_stop_hotkey.reset();
  return copy;
}

}  // namespace

std::vector<state::Prompt> on_prompts_changed(const shell::App& app, app_state::AppState& state) {
  std::vector<state::Prompt> prompts = state.prompts.copy();
  shortcuts::register_hotkeys(app, prompts);
  if (auto tray = tray::main_tray(app)) {
    if (auto menu = tray::build_tray_menu(prompts)) tray->set_menu(*menu);
  }
  app.emit_json("prompts-changed", state::serialize_prompts(prompts));
  return prompts;
}

Answer get_prompts(const Call& call) {
  return Answer::json(state::serialize_prompts(app_state_of(call).prompts.copy()));
}

// Stored as the page sent them: ids, defaults and hotkeys are not checked.
Answer save_prompts(const Call& call) {
  auto prompts = call.prompts("prompts");
  if (!prompts) return Answer::failure(prompts.error());
  *app_state_of(call).prompts.lock() = std::move(*prompts);
  stored(call);
  return Answer::null();
}

Answer add_prompt(const Call& call) {
  const state::Prompt prompt = new_prompt();
  app_state_of(call).prompts.lock()->push_back(prompt);
  stored(call);
  return Answer::json(state::serialize_prompt(prompt));
}

// Every prompt with the id goes; the list is stored even when none had it.
Answer delete_prompt(const Call& call) {
  auto id = call.uuid("id");
  if (!id) return Answer::failure(id.error());
  std::erase_if(*app_state_of(call).prompts.lock(),
                [&](const state::Prompt& p) { return p.id == *id; });
  stored(call);
  return Answer::null();
}

// A copy of the first prompt with the id, right after it; null when none has it.
Answer duplicate_prompt(const Call& call) {
  auto id = call.uuid("id");
  if (!id) return Answer::failure(id.error());
  std::optional<state::Prompt> copy;
  {
    auto prompts = app_state_of(call).prompts.lock();
    auto it = std::find_if(prompts->begin(), prompts->end(),
                           [&](const state::Prompt& p) { return p.id == *id; });
    if (it != prompts->end()) {
      copy = copy_of(*it);
      prompts->insert(std::next(it), *copy);
    }
  }
  if (!copy) return Answer::null();
  stored(call);
  return Answer::json(state::serialize_prompt(*copy));
}

Answer reset_default_prompts(const Call& call) {
  *app_state_of(call).prompts.lock() = state::default_prompts();
  return Answer::json(state::serialize_prompts(stored(call)));
}

}  // namespace tarnix::commands
