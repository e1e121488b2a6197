#include "app_state/app_state.h"
#include "commands/handlers.h"

namespace tarnix::commands {
namespace {

void announce_history(const Call& call, const std::vector<state::HistoryEntry>& history) {
  call.app.emit_json("history-changed", state::serialize_history(history));
}

}  // namespace

Answer get_history(const Call& call) {
  auto& state = call.app.state<app_state::AppState>();
  return Answer::json(state::serialize_history(state.history.copy()));
}

// Whether or not history is enabled, and also when it is already empty.
Answer clear_history(const Call& call) {
  auto& state = call.app.state<app_state::AppState>();
  state.history.lock()->clear();
  app_state::save_history(state);
  announce_history(call, {});
  return Answer::null();
}

// Every entry with the id goes; the list is written and announced even when none had it,
// with whatever the history sink appended in between.
Answer delete_history_entry(const Call& call) {
  auto id = call.uuid("id");
  if (!id) return Answer::failure(id.error());
  auto& state = call.app.state<app_state::AppState>();
  std::erase_if(*state.history.lock(), [&](const state::HistoryEntry& e) { return e.id == *id; });
  app_state::save_history(state);
  announce_history(call, state.history.copy());
  return Answer::null();
}

}  // namespace tarnix::commands
