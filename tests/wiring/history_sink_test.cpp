/*
 * Tests the history sink built from the app state and an event emitter. Each entry handed to the
 * sink is appended to the in-memory history and trimmed to max_history_items. The whole list is
 * then saved to history.json and announced as a "history-changed" event carrying the serialized
 * list. RecordingEmitter keeps each event for exact comparison, while CountingEmitter only counts
 * them, under a lock, for the threaded test. The parameterized writer test checks that parallel
 * callers never leave the file missing an entry.
 */
#include "wiring/history_sink.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ai/testing/closed_api_bases.h"
#include "repetitions.h"

namespace tarnix::wiring {
namespace {

using state::HistoryEntry;

struct SentEvent {
  std::string event;
  std::string payload;

  friend bool operator==(const SentEvent&, const SentEvent&) = default;
};

class RecordingEmitter final : public EventEmitter {
 public:
  void emit_to_all(std::string_view event, const std::string& payload) override {
    // emit_history routes through here, so sent keeps every history event and its payload in
    // order, while numbers holds only the numbers.
    sent.push_back({std::string(event), payload});
  }
  void emit_history(std::uint64_t number, std::string payload) override {
    numbers.push_back(number);
    emit_to_all("history-changed", payload);
  }
  std::vector<SentEvent> sent;
  std::vector<std::uint64_t> numbers;
};

HistoryEntry entry(std::string input) {
  HistoryEntry e;
  e.id = state::Uuid::random_v4();
  // Whole seconds, as history.json keeps them.
  e.timestamp = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  e.prompt_id = state::Uuid::random_v4();
  e.input_text = std::move(input);
  e.output_text = "out";
  e.model = "m";
  return e;
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class HistorySinkTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir_); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void configure(bool enabled, std::int32_t max_items) {
    auto settings = state_.settings.lock();
    settings->history_enabled = enabled;
    settings->max_history_items = max_items;
  }
  std::vector<std::string> inputs() {
    std::vector<std::string> out;
    for (const auto& e : state_.history.copy()) out.push_back(e.input_text);
    return out;
  }
  // Returns nullopt both when the file is absent and when it fails to parse, so a comparison with
  // the in-memory list fails in either case.
  std::optional<std::vector<HistoryEntry>> file() {
    if (!std::filesystem::exists(dir_ / "history.json")) return std::nullopt;
    auto read = state::history_from_text(read_text(dir_ / "history.json"));
    if (!read) return std::nullopt;
    return *read;
  }

  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("tarnix-history-sink-" + std::to_string(::getpid()));
  app_state::AppState state_{dir_, testing::closed_api_bases()};
  RecordingEmitter events_;
  // sink_ is declared after state_ and events_, so it is built after the objects it is made from
  // and destroyed before them.
  workflow::HistorySink sink_ = make_history_sink(state_, events_);
};

TEST_F(HistorySinkTest, EachEntryIsAppendedWrittenAndAnnouncedOnce) {
  configure(true, 100);
  sink_(entry("one"));
  sink_(entry("two"));

  EXPECT_EQ(inputs(), (std::vector<std::string>{"one", "two"}));
  // The file must equal the whole in-memory list, not just the latest entry.
  EXPECT_EQ(file(), state_.history.copy());
  ASSERT_EQ(events_.sent.size(), 2u);
  EXPECT_EQ(events_.sent.back(),
            (SentEvent{"history-changed", state::serialize_history(state_.history.copy())}));
}

TEST_F(HistorySinkTest, DisabledHistoryKeepsNothingAndSaysNothing) {
  configure(false, 100);
  sink_(entry("one"));
  EXPECT_TRUE(state_.history.copy().empty());
  // With history disabled, no file is created at all.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "history.json"));
  EXPECT_TRUE(events_.sent.empty());
}

TEST_F(HistorySinkTest, TheCapDropsTheOldestEntries) {
  struct Case {
    std::int32_t max_items;
    std::vector<std::string> kept;
  };
  // Cap 2 keeps the last two, b and c. Cap 3 keeps all three. A cap of zero or below keeps
  // nothing.
  const std::vector<Case> cases{
      {2, {"b", "c"}},
      {3, {"a", "b", "c"}},
      {0, {}},
      {-4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_items);
    // Each case resets the history and the recorded events. history.json from the previous case
    // stays on disk until the next save overwrites it.
    state_.history.lock()->clear();
    events_.sent.clear();
    configure(true, c.max_items);
    for (const char* input : {"a", "b", "c"}) sink_(entry(input));
    EXPECT_EQ(inputs(), c.kept);
    EXPECT_EQ(file(), state_.history.copy());
    ASSERT_EQ(events_.sent.size(), 3u);  // also when the entry went at once
    EXPECT_EQ(events_.sent.back().payload, state::serialize_history(state_.history.copy()));
  }
}

class CountingEmitter final : public EventEmitter {
 public:
  // The mutex is needed because eight threads call the sink, and through it this emitter, at the
  // same time.
  void emit_to_all(std::string_view, const std::string&) override {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void emit_history(std::uint64_t, std::string payload) override { emit_to_all("", payload); }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  int count_ = 0;
};

// Runs finishing together on the runtime's threads each save the whole list: whichever
// save reaches the disk last, the file holds every entry. Five groups of runs side by side.
class HistorySinkWriters : public ::testing::TestWithParam<int> {};

TEST_P(HistorySinkWriters, EveryEntryOfConcurrentRunsReachesTheFile) {
  // Every save writes the whole list, so a run's work grows with the square of its entries.
  // Under a sanitizer one short run shows the writers' races and bad accesses; the runs that
  // catch a lost entry are the plain build's, where ten take seconds.
  constexpr int kRuns = testing::repetitions(10, 1);
  constexpr int kWriters = 8;
  constexpr int kEntries = testing::repetitions(60, 20);
  // In memory where there is a memory file system: the order of the writes is the point
  // here, not their way to the disk (where the runs take minutes).
  const auto base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                             : std::filesystem::temp_directory_path();
  int short_runs = 0;
  for (int run = 0; run < kRuns; ++run) {
    // The pid, the group parameter and the run index go into the name, so parallel groups and
    // successive runs never share a file.
    const auto dir = base / ("tarnix-writers-" + std::to_string(::getpid()) + "-" +
                             std::to_string(GetParam()) + "-" + std::to_string(run));
    {
      app_state::AppState state(dir, testing::closed_api_bases());
      // The cap equals the total number of entries (8 × kEntries), so trimming never removes one.
      // A short file can then only mean a lost write.
      state.settings.lock()->max_history_items = kWriters * kEntries;
      CountingEmitter events;
      const auto sink = make_history_sink(state, events);
      std::vector<std::thread> writers;
      for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
          for (int i = 0; i < kEntries; ++i) sink(entry(std::to_string(w) + "-" + std::to_string(i)));
        });
      }
      for (auto& t : writers) t.join();

      const auto file = state::history_from_text(read_text(dir / "history.json"));
      ASSERT_TRUE(file) << file.error();
      std::set<std::string> on_disk;
      for (const auto& e : *file) on_disk.insert(e.input_text);
      // Every input is a unique "w-i", so the set's size equals the number of distinct entries on
      // disk. For example, 8 writers × 60 entries must give 480.
      if (on_disk.size() != static_cast<std::size_t>(kWriters * kEntries)) ++short_runs;
      // Each call must be announced once, even when its save was later overwritten.
      EXPECT_EQ(events.count(), kWriters * kEntries);
    }
    // The state was destroyed when the inner block closed, so its directory can now be removed.
    std::filesystem::remove_all(dir);
  }
  // Short runs are tallied rather than asserted one by one, so every run completes and the message
  // reports how many of kRuns lost an entry.
  EXPECT_EQ(short_runs, 0) << "runs with an entry missing on disk, of " << kRuns;
}

INSTANTIATE_TEST_SUITE_P(Group, HistorySinkWriters, ::testing::Range(0, 5));

TEST(HistoryChanged, SendsThePageFormOfTheListWithItsNumber) {
  RecordingEmitter events;
  const std::vector<HistoryEntry> list{entry("x")};
  // The number 7 goes to emit_history unchanged, and the list arrives as the serialized payload.
  emit_history_changed(events, {7, list});
  EXPECT_EQ(events.sent,
            (std::vector<SentEvent>{{"history-changed", state::serialize_history(list)}}));
  EXPECT_EQ(events.numbers, std::vector<std::uint64_t>{7});
}

}  // namespace
}  // namespace tarnix::wiring
