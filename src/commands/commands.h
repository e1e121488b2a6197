#pragma once

// The native side of the pages: every page command arrives at invoke_handler, which picks
// the command by its exact name, reads its arguments by key and answers the page. Commands
// run on the calling (main) thread to their end before they answer, except the three that
// wait on the network, which run on the async runtime.
//
// The application must hold what setup_app registers, and a Permissions probe.

#include <functional>
#include <vector>

#include "app_state/app_state.h"
#include "shell/app.h"
#include "state/records.h"

namespace tarnix::commands {

// The application's page-command handler: false only for a name that is not a command.
bool invoke_handler(const shell::App& app, shell::PageCommand command);

// The two permissions the program needs, read without asking the user.
struct Permissions {
  std::function<bool()> accessibility;  // may post key events to other applications
  std::function<bool()> microphone;     // may record
};

// After a change of the prompt list: hotkeys registered again, the tray menu rebuilt and
// "prompts-changed" sent to every window. Answers the list it took. Main thread.
std::vector<state::Prompt> on_prompts_changed(const shell::App& app, app_state::AppState& state);

// "history-changed" to every window with a numbered copy of the history, from any thread; on
// the main thread a copy older than one already sent is dropped.
void announce_history(const shell::App& app, const app_state::HistoryCopy& history);
// The same with the copy's page form.
void announce_serialized_history(const shell::App& app, std::uint64_t number,
                                 std::string payload_json);

// The provider a model name most likely belongs to.
state::Provider infer_provider(std::string_view model);

}  // namespace tarnix::commands
