/*
 * Bounds the history list by dropping its oldest entries.
 */
#include "state/history.h"

#include <algorithm>

namespace tarnix::state {

std::vector<HistoryEntry> trim_history(std::vector<HistoryEntry> entries, std::int32_t max_items) {
  // Example: five entries and max_items 3 are sorted oldest first and the first two erased; ties
  // keep list order.
  const std::size_t bound = max_items > 0 ? static_cast<std::size_t>(max_items) : 0;
  if (entries.size() <= bound) return entries;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const HistoryEntry& a, const HistoryEntry& b) { return a.timestamp < b.timestamp; });
  entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(bound));
  return entries;
}

}  // namespace tarnix::state
