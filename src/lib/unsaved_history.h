#pragma once

// The last step of a run for the history: entries that a full disk kept in memory are
// written before the program ends, as the next change of the history would have written them.

#include "app_state/app_state.h"

namespace tarnix::lib {

// Writes the history when it holds more than history.json; when that still fails, one line on
// stderr says the newest entries are lost. Call it once no workflow runs any more.
void write_unsaved_history(app_state::AppState& state);

}  // namespace tarnix::lib
