#pragma once

// The engine's history sink: appends each finished run to the history when history is
// enabled, keeps the list within maxHistoryItems, writes history.json and tells the pages.

#include <vector>

#include "app_state/app_state.h"
#include "state/records.h"
#include "wiring/event_emitter.h"
#include "workflow/ports.h"

namespace tarnix::wiring {

void record_history(app_state::AppState& state, EventEmitter& events, state::HistoryEntry entry);

// "history-changed" to every window, with the page form of the list.
void emit_history_changed(EventEmitter& events, const app_state::HistoryCopy& history);

workflow::HistorySink make_history_sink(app_state::AppState& state, EventEmitter& events);

}  // namespace tarnix::wiring
