#pragma once

// The bound on the history list.

#include <cstdint>
#include <vector>

#include "state/records.h"

namespace tarnix::state {

// Keeps the newest `max_items` entries (none when it is 0 or less). A list within the bound
// is kept exactly as it is; a longer one is sorted by time, oldest first, stably, before the
// oldest are dropped.
std::vector<HistoryEntry> trim_history(std::vector<HistoryEntry> entries, std::int32_t max_items);

}  // namespace tarnix::state
