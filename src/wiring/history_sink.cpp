/*
 * Turns a finished run into a history change. The enable flag and the cap are read under the
 * settings lock, the append-and-trim runs through app_state::change_history, and the new copy is
 * broadcast when one results. The sink captures state and events by reference, so both must
 * outlive it.
 */
#include "wiring/history_sink.h"

#include <algorithm>
#include <cstddef>

namespace tarnix::wiring {

// The entry is never dropped for a full disk: it stays in memory, and the next change of the
// history writes it.
void record_history(app_state::AppState& state, EventEmitter& events, state::HistoryEntry entry) {
  bool enabled = false;
  std::size_t cap = 0;
  {
    auto settings = state.settings.lock();
    enabled = settings->history_enabled;
    // A negative maximum counts as 0: each new entry is then trimmed away at once.
    cap = static_cast<std::size_t>(std::max(settings->max_history_items, 0));
  }
  if (!enabled) return;
  auto change = app_state::change_history(
      state,
      [&](std::vector<state::HistoryEntry>& history) {
        history.push_back(std::move(entry));
        // Trims the oldest entries from the front. With a cap of 3, a fourth entry pushes out the
        // first.
        if (history.size() > cap)
          history.erase(history.begin(),
                        history.begin() + static_cast<std::ptrdiff_t>(history.size() - cap));
      },
      app_state::IfUnsaved::Keep);
  if (change.changed) emit_history_changed(events, *change.changed);
}

void emit_history_changed(EventEmitter& events, const app_state::HistoryCopy& history) {
  events.emit_history(history.number, state::serialize_history(history.entries));
}

workflow::HistorySink make_history_sink(app_state::AppState& state, EventEmitter& events) {
  return [&state, &events](state::HistoryEntry entry) {
    record_history(state, events, std::move(entry));
  };
}

}  // namespace tarnix::wiring
