#include "app_state/app_state.h"
#include "commands/commands.h"
#include "commands/handlers.h"

namespace tarnix::commands {
namespace {

// The change runs on the blocking pool, after every history change before it; the page
// hears of it before it gets its answer. A change that did not reach the disk is undone.
runtime::Task<Answer> change_history(Call call,
                                     std::function<void(std::vector<state::HistoryEntry>&)> edit) {
  auto& state = call.app.state<app_state::AppState>();
  app_state::HistoryChange change =
      co_await call.app.runtime().run_blocking([&state, edit = std::move(edit)] {
        return app_state::change_history(state, edit, app_state::IfUnsaved::Undo);
      });
  if (!change.saved) co_return Answer::failure(save_failure("history", change.saved.error()));
  announce_history(call.app, *change.changed);
  co_return Answer::null();
}

}  // namespace

void announce_history(const shell::App& app, const app_state::HistoryCopy& history) {
  announce_serialized_history(app, history.number, state::serialize_history(history.entries));
}

void announce_serialized_history(const shell::App& app, std::uint64_t number,
                                 std::string payload_json) {
  auto send = [app, number, payload = std::move(payload_json)] {
    auto* state = app.try_state<app_state::AppState>();
    if (!state || number < state->history_announced) return;
    state->history_announced = number;
    app.emit_json("history-changed", payload);
  };
  if (app.on_main_thread()) {
    send();
  } else {
    app.post_to_main(std::move(send));
  }
}

Answer get_history(const Call& call) {
  auto& state = call.app.state<app_state::AppState>();
  return Answer::json(state::serialize_history(state.history.copy()));
}

// Whether or not history is enabled, and also when it is already empty.
runtime::Task<Answer> clear_history(Call call) {
  co_return co_await change_history(std::move(call), [](auto& history) { history.clear(); });
}

// Every entry with the id goes; the list is written and announced even when none had it,
// with whatever the history sink appended before.
runtime::Task<Answer> delete_history_entry(Call call) {
  auto id = call.uuid("id");
  if (!id) co_return Answer::failure(id.error());
  co_return co_await change_history(
      std::move(call), [id = *id](std::vector<state::HistoryEntry>& history) {
        std::erase_if(history, [&](const state::HistoryEntry& e) { return e.id == id; });
      });
}

}  // namespace tarnix::commands
