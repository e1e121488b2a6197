#include <algorithm>
#include <functional>
#include <set>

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

using Edit = std::function<void(std::vector<state::Prompt>&)>;

// The list changed by `edit` and written, then the rest of the program brought in line. A
// list that did not reach the disk is not kept: the pages hear the one still in force.
Result<std::vector<state::Prompt>, std::string> store(const Call& call, const Edit& edit) {
  auto& state = app_state_of(call);
  const auto saved = app_state::change_prompts(state, edit);
  if (!saved) {
    call.app.emit_json("prompts-changed", state::serialize_prompts(state.prompts.copy()));
    return unexpected(save_failure("prompts", saved.error()));
  }
  return on_prompts_changed(call.app, state);
}

// Two prompts of one id would be one prompt to the tray, the hotkeys and delete_prompt:
// the first keeps it, every later one gets a fresh id.
void give_later_duplicates_new_ids(std::vector<state::Prompt>& prompts) {
  std::set<state::Uuid> seen;
  for (auto& prompt : prompts) {
    while (!seen.insert(prompt.id).second) prompt.id = state::Uuid::random_v4();
  }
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

// Stored as the page sent them, except that a repeated id is renewed: defaults and hotkeys
// are not checked.
Answer save_prompts(const Call& call) {
  auto prompts = call.prompts("prompts");
  if (!prompts) return Answer::failure(prompts.error());
  give_later_duplicates_new_ids(*prompts);
  auto stored = store(call, [&](std::vector<state::Prompt>& list) { list = std::move(*prompts); });
  if (!stored) return Answer::failure(stored.error());
  return Answer::null();
}

Answer add_prompt(const Call& call) {
  const state::Prompt prompt = new_prompt();
  auto stored = store(call, [&](std::vector<state::Prompt>& list) { list.push_back(prompt); });
  if (!stored) return Answer::failure(stored.error());
  return Answer::json(state::serialize_prompt(prompt));
}

// Every prompt with the id goes; the list is stored even when none had it.
Answer delete_prompt(const Call& call) {
  auto id = call.uuid("id");
  if (!id) return Answer::failure(id.error());
  auto stored = store(call, [&](std::vector<state::Prompt>& list) {
    std::erase_if(list, [&](const state::Prompt& p) { return p.id == *id; });
  });
  if (!stored) return Answer::failure(stored.error());
  return Answer::null();
}

// A copy of the first prompt with the id, right after it; null when none has it.
Answer duplicate_prompt(const Call& call) {
  auto id = call.uuid("id");
  if (!id) return Answer::failure(id.error());
  const auto first_with_id = [&](std::vector<state::Prompt>& list) {
    return std::find_if(list.begin(), list.end(),
                        [&](const state::Prompt& p) { return p.id == *id; });
  };
  std::optional<state::Prompt> copy;
  {
    auto prompts = app_state_of(call).prompts.lock();
    if (auto it = first_with_id(*prompts); it != prompts->end()) copy = copy_of(*it);
  }
  if (!copy) return Answer::null();
  auto stored = store(call, [&](std::vector<state::Prompt>& list) {
    list.insert(std::next(first_with_id(list)), *copy);
  });
  if (!stored) return Answer::failure(stored.error());
  return Answer::json(state::serialize_prompt(*copy));
}

Answer reset_default_prompts(const Call& call) {
  auto stored =
      store(call, [](std::vector<state::Prompt>& list) { list = state::default_prompts(); });
  if (!stored) return Answer::failure(stored.error());
  return Answer::json(state::serialize_prompts(*stored));
}

}  // namespace tarnix::commands
