#include "wiring/history_sink.h"

#include <algorithm>
#include <cstddef>

namespace tarnix::wiring {

void record_history(app_state::AppState& state, EventEmitter& events, state::HistoryEntry entry) {
  bool enabled = false;
  std::size_t cap = 0;
  {
    auto settings = state.settings.lock();
    enabled = settings->history_enabled;
    cap = static_cast<std::size_t>(std::max(settings->max_history_items, 0));
  }
  if (!enabled) return;
  {
    auto history = state.history.lock();
    history->push_back(std::move(entry));
    if (history->size() > cap)
      history->erase(history->begin(),
                     history->begin() + static_cast<std::ptrdiff_t>(history->size() - cap));
  }
  app_state::save_history(state);
  emit_history_changed(events, state.history.copy());
}

void emit_history_changed(EventEmitter& events, const std::vector<state::HistoryEntry>& history) {
  events.emit_to_all("history-changed", state::serialize_history(history));
}

workflow::HistorySink make_history_sink(app_state::AppState& state, EventEmitter& events) {
  return [&state, &events](state::HistoryEntry entry) {
    record_history(state, events, std::move(entry));
  };
}

}  // namespace tarnix::wiring
