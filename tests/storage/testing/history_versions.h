#pragma once

// Numbered versions of a history list that are easy to tell apart and to check whole:
// version n holds n % 40 + 1 entries, each of them naming n.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/records.h"

namespace tarnix::testkit {

inline std::vector<state::HistoryEntry> history_version(std::uint64_t n) {
  std::vector<state::HistoryEntry> entries(n % 40 + 1);
  for (auto& e : entries) {
    e.id = state::Uuid::random_v4();
    e.timestamp = std::chrono::sys_seconds{
        std::chrono::seconds{1'700'000'000 + static_cast<std::int64_t>(n)}};
    e.prompt_id = e.id;
    e.input_text = std::to_string(n);
    e.output_text = std::string(2000, 'x');  // long enough for a write to take a while
    e.model = std::string(1, 'm');  // not = "m": GCC 12 warns falsely (-Wrestrict)
  }
  return entries;
}

// n when `entries` is exactly version n.
inline std::optional<std::uint64_t> version_of(const std::vector<state::HistoryEntry>& entries) {
  if (entries.empty()) return std::nullopt;
  const std::uint64_t n = std::stoull(entries.front().input_text);
  if (entries.size() != n % 40 + 1) return std::nullopt;
  for (const auto& e : entries) {
    if (e.input_text != entries.front().input_text || e.output_text.size() != 2000) return std::nullopt;
  }
  return n;
}

}  // namespace tarnix::testkit
