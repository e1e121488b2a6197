/*
 * Tests trim_history, which bounds a history list to a given count. A list within the bound comes
 * back as it was, unsorted. A longer list is sorted stably by timestamp, oldest first, and only
 * the newest entries are kept. Timestamps compare to the nanosecond across years 1 to 9999, and a
 * bound of zero or less keeps nothing. Each entry carries only a timestamp and an input text, and
 * the text serves as a tag for reading back the resulting order.
 */
#include "state/history.h"

#include <gtest/gtest.h>

namespace tarnix::state {
namespace {

using namespace std::chrono;

// A fixed base time; the helper below places each test entry a given number of milliseconds after
// it.
const auto kTen = sys_days{2024y / 3 / 1} + 10h;

// One entry per (milliseconds after ten o'clock, tag).
std::vector<HistoryEntry> entries(std::vector<std::pair<int, std::string>> specs) {
  std::vector<HistoryEntry> list;
  for (auto& [ms, tag] : specs) {
    HistoryEntry e;
    e.timestamp = kTen + milliseconds(ms);
    e.input_text = tag;
    list.push_back(e);
  }
  return list;
}

std::vector<std::string> tags(const std::vector<HistoryEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.input_text);
  return out;
}

TEST(HistoryTrim, AListWithinTheBoundIsKeptUnsorted) {
  const auto list = entries({{3000, "c"}, {1000, "a"}, {2000, "b"}});
  // A bound equal to the length counts as within the bound, so the order "c", "a", "b" survives
  // unsorted.
  EXPECT_EQ(tags(trim_history(list, 100)), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(tags(trim_history(list, 3)), (std::vector<std::string>{"c", "a", "b"}));
}

TEST(HistoryTrim, ALongerListIsSortedStablyAndKeepsTheNewest) {
  const auto list = entries({{5000, "e"}, {1000, "a"}, {4000, "d1"}, {2000, "b"}, {4000, "d2"}});
  // Sorted, the five entries run a, b, d1, d2, e. With a bound of 4 only "a" is dropped. "d1"
  // stays before "d2" because they tie and the sort is stable.
  EXPECT_EQ(tags(trim_history(list, 4)), (std::vector<std::string>{"b", "d1", "d2", "e"}));
  EXPECT_EQ(tags(trim_history(list, 2)), (std::vector<std::string>{"d2", "e"}));
}

TEST(HistoryTrim, ManyEqualTimestampsKeepTheirRelativeOrder) {
  std::vector<std::pair<int, std::string>> specs;
  // (i * 7) % 3 cycles through 0, 1 and 2 seconds, so about 67 entries share each timestamp.
  // Trimming 199 of 200 forces a sort, which must keep each tie in input order.
  for (int i = 0; i < 200; ++i) specs.emplace_back((i * 7) % 3 * 1000, std::to_string(i));
  const auto kept = trim_history(entries(specs), 199);
  ASSERT_EQ(kept.size(), 199u);
  for (std::size_t i = 1; i < kept.size(); ++i) {
    const bool same_time = kept[i - 1].timestamp == kept[i].timestamp;
    EXPECT_TRUE(kept[i - 1].timestamp < kept[i].timestamp ||
                (same_time && std::stoi(kept[i - 1].input_text) < std::stoi(kept[i].input_text)))
        << kept[i - 1].input_text << " before " << kept[i].input_text;
  }
}

TEST(HistoryTrim, TimestampsCompareAtFullPrecision) {
  const auto list = entries({{900, "late"}, {100, "early"}, {0, "first"}});
  // All three entries fall within one second, at 0, 100 and 900 ms. Only the sub-second part
  // decides that "first" is the one dropped.
  EXPECT_EQ(tags(trim_history(list, 2)), (std::vector<std::string>{"early", "late"}));
}

TEST(HistoryTrim, OrdersEntriesOfAnyYearToTheNanosecond) {
  const std::pair<Timestamp, std::string> times[] = {
      {Timestamp{sys_days{9999y / 12 / 31} + 23h + 59min + 59s, 999'999'999ns}, "9999 last"},
      {Timestamp{sys_days{1y / 1 / 1}, 1ns}, "0001 second"},
      {Timestamp{sys_days{2300y / 1 / 1}}, "2300"},
      {Timestamp{sys_days{1600y / 2 / 29}, 999'999'999ns}, "1600"},
      {Timestamp{sys_days{9999y / 12 / 31} + 23h + 59min + 59s, 999'999'998ns}, "9999 first"},
      {Timestamp{sys_days{1y / 1 / 1}}, "0001 first"},
      {Timestamp{sys_days{2024y / 3 / 1}}, "2024"},
  };
  std::vector<HistoryEntry> list;
  for (const auto& [time, tag] : times) {
    HistoryEntry e;
    e.timestamp = time;
    e.input_text = tag;
    list.push_back(e);
  }
  EXPECT_EQ(
      tags(trim_history(list, 6)),
      (std::vector<std::string>{"0001 second", "1600", "2024", "2300", "9999 first", "9999 last"}));
}

TEST(HistoryTrim, ABoundOfZeroOrLessKeepsNothing) {
  const auto list = entries({{0, "a"}});
  EXPECT_TRUE(trim_history(list, 0).empty());
  EXPECT_TRUE(trim_history(list, -1).empty());
  // Even the most negative int bound, applied to an empty list, gives an empty result.
  EXPECT_TRUE(trim_history({}, -2147483647 - 1).empty());
}

TEST(HistoryTrim, OneHundredFiftyInTimeOrderKeepTheNewestHundred) {
  std::vector<std::pair<int, std::string>> specs;
  for (int i = 0; i < 150; ++i) specs.emplace_back(i * 1000, std::to_string(i));
  const auto kept = trim_history(entries(specs), 100);
  ASSERT_EQ(kept.size(), 100u);
  // With 150 entries already in time order and a bound of 100, the 50 oldest are dropped, so the
  // tags run from "50" to "149".
  EXPECT_EQ(kept.front().input_text, "50");
  EXPECT_EQ(kept.back().input_text, "149");
}

}  // namespace
}  // namespace tarnix::state
