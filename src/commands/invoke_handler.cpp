// The command table and the dispatcher.

#include <array>
#include <string_view>
#include <utility>

#include "commands/commands.h"
#include "commands/handlers.h"

namespace tarnix::commands {
namespace {

// A table row in which exactly one of the two bodies is set. That choice tells invoke_handler
// whether to run the body inline or spawn it.
struct Command {
  std::string_view name;
  SyncCommand sync = nullptr;
  AsyncCommand async = nullptr;
};

constexpr Command sync(std::string_view name, SyncCommand body) { return {name, body, nullptr}; }
constexpr Command async(std::string_view name, AsyncCommand body) { return {name, nullptr, body}; }

// Searched by a linear scan with exact, case-sensitive name comparison. Rows built with async run
// as tasks on the runtime, and all others run inline on the calling thread.
constexpr std::array kCommands = {
    sync("get_settings", get_settings),
    sync("update_settings", update_settings),
    sync("get_prompts", get_prompts),
    sync("save_prompts", save_prompts),
    sync("add_prompt", add_prompt),
    sync("delete_prompt", delete_prompt),
    sync("duplicate_prompt", duplicate_prompt),
    sync("reset_default_prompts", reset_default_prompts),
    sync("infer_provider", infer_provider_command),
    sync("get_history", get_history),
    async("clear_history", clear_history),
    async("delete_history_entry", delete_history_entry),
    sync("has_api_key", has_api_key),
    sync("get_api_key", get_api_key),
    sync("save_api_key", save_api_key),
    sync("clear_api_key", clear_api_key),
    sync("reinitialize_ai", reinitialize_ai),
    async("test_provider", test_provider),
    sync("set_overlay_hovering", set_overlay_hovering),
    sync("pin_result", pin_result),
    sync("dismiss_result", dismiss_result),
    sync("test_result_panel", test_result_panel),
    sync("test_status_pill", test_status_pill),
    sync("report_recording_level", report_recording_level),
    sync("execute_prompt", execute_prompt),
    sync("start_voice_recording", start_voice_recording),
    sync("stop_voice_recording", stop_voice_recording),
    sync("voice_toggle", voice_toggle),
    sync("finish_recording", finish_recording),
    sync("cancel_recording", cancel_recording),
    sync("check_permissions", check_permissions),
    sync("open_accessibility_settings", open_accessibility_settings),
    sync("open_microphone_settings", open_microphone_settings),
    sync("set_launch_at_login", set_launch_at_login),
    sync("get_onboarding_completed", get_onboarding_completed),
    sync("complete_onboarding", complete_onboarding),
    sync("relaunch_app", relaunch_app),
    sync("get_system_info", get_system_info),
    async("check_for_update", check_for_update),
    async("install_update", install_update),
};
// Catches a row added or dropped without this count being updated.
static_assert(kCommands.size() == 40);

// A Nothing answer leaves the reply unsettled, for commands after which the application restarts.
void send(const shell::Reply& reply, Answer answer) {
  switch (answer.kind) {
    case Answer::Kind::Value:
      reply.resolve_json(std::move(answer.text));
      break;
    case Answer::Kind::Failure:
      reply.reject(std::move(answer.text));
      break;
    case Answer::Kind::Nothing:
      break;
  }
}

// Parameters by value: the task outlives the page call that started it.
runtime::Task<void> run_async(AsyncCommand body, Call call, shell::Reply reply) {
  // The reply is settled only when the task finishes, which can be long after invoke_handler has
  // returned true.
  Answer answer = co_await body(std::move(call));
  send(reply, std::move(answer));
}

}  // namespace

bool invoke_handler(const shell::App& app, shell::PageCommand command) {
  for (const Command& entry : kCommands) {
    if (entry.name != command.name) continue;
    // The name is compared before it is moved. The reply stays in command until a branch below
    // uses it.
    Call call{app, std::move(command.name), std::move(command.args)};
    if (entry.sync) {
      // The sync body runs, and its answer is sent, before invoke_handler returns.
      send(command.reply, entry.sync(call));
    } else {
      // The call and the reply move into the task, so nothing local is referenced once this
      // returns.
      app.runtime().spawn(run_async(entry.async, std::move(call), std::move(command.reply)));
    }
    return true;
  }
  // An unknown name reaches no body and leaves the reply untouched.
  return false;
}

}  // namespace tarnix::commands
