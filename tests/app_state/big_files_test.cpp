// A start with a state file of any size: the file is not read past the bound (or past the
// nesting bound), the start goes on with that member's default, and the first save keeps
// every byte of the file aside.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ai/testing/closed_api_bases.h"
#include "app_state/fresh_state.h"
#include "app_state/app_state.h"
#include "state/json_text.h"
#include "state/prompts.h"
#include "storage/files.h"
#include "storage/testing/temp_home.h"

namespace tarnix::app_state {
namespace {

using storage::kMaxFileBytes;
using testing::closed_api_bases;
using testkit::names_in;

// 1,048,576 bytes, so 100 * kMiB is 104,857,600 and 300 * kMiB is 314,572,800.
constexpr std::uintmax_t kMiB = 1 << 20;

// The built-in prompts in file form: text the program would accept if the file were within the
// bound.
std::string prompts_text() {
  state::Json list = state::Json::array();
  for (const auto& p : state::default_prompts()) list.push_back(state::to_file_json(p));
  return state::pretty_text(list);
}

// One readable entry, at a fixed time, whose input alone is 100,000 bytes, so the start of a big
// file looks like a good history.
std::string history_text() {
  state::HistoryEntry e;
  e.id = state::Uuid::random_v4();
  e.timestamp = std::chrono::sys_seconds{std::chrono::seconds{1'700'000'000}};
  e.input_text = std::string(100'000, 'i');
  return state::pretty_text(state::Json::array({state::to_file_json(e)}));
}

// Like DamagedFile, except that write builds the file on disk, since these files are too big to
// hold as a string.
struct BigFile {
  const char* name;
  const char* what;
  void (*write)(const std::filesystem::path& file);
  bool (*holds_default)(AppState&);
  storage::Saved (*save)(AppState&);
};

void PrintTo(const BigFile& c, std::ostream* out) { *out << c.name << ", " << c.what; }

// Inode and size together. A rename within a folder keeps the inode, so an equal Entry after the
// save means the file was moved, not copied or rewritten.
struct Entry {
  ino_t inode;
  std::uintmax_t size;
  friend bool operator==(const Entry&, const Entry&) = default;
};

Entry entry_of(const std::filesystem::path& file) {
  // The result of stat is not checked; for a missing file the zeroed status gives {0, 0}.
  struct stat status {};
  ::stat(file.c_str(), &status);
  return {status.st_ino, static_cast<std::uintmax_t>(status.st_size)};
}

class BigFileAtStart : public ::testing::TestWithParam<BigFile> {
 protected:
  testkit::TempHome home;
  const std::filesystem::path dir = home.data_dir();
};

TEST_P(BigFileAtStart, StartsWithTheDefaultAndKeepsTheFileAsideAtTheFirstSave) {
  const BigFile& c = GetParam();
  const auto file = dir / c.name;
  c.write(file);
  const Entry before = entry_of(file);

  // The start must fall back to the default without reading past the bound and without touching
  // the file.
  AppState state(dir, closed_api_bases());
  EXPECT_TRUE(c.holds_default(state));
  EXPECT_EQ(entry_of(file), before);  // a start moves nothing
  c.save(state);

  // Exactly one aside copy must appear, and it must carry the old inode and size.
  std::vector<std::string> aside;
  for (const auto& name : names_in(dir)) {
    if (name.starts_with(std::string(c.name) + ".unreadable-")) aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(entry_of(dir / aside[0]), before);  // moved whole: every byte as it was
  AppState restarted(dir, closed_api_bases());
  EXPECT_TRUE(c.holds_default(restarted));  // the save wrote the default it started with
}

// The first three cases are valid files padded one byte past kMaxFileBytes, so size alone rejects
// them. The two runs of [ fail on nesting; the second run is exactly at the bound, where its size
// alone would pass. The last case is a sparse 300 * kMiB file whose readable start is 100 KB.
INSTANTIATE_TEST_SUITE_P(
    EachFile, BigFileAtStart,
    ::testing::Values(
        BigFile{"settings.json", "one byte past the bound",
                [](const auto& f) { testkit::write_padded(f, R"({"historyEnabled": false})", kMaxFileBytes + 1); },
                fresh::settings, save_settings},
        BigFile{"prompts.json", "one byte past the bound",
                [](const auto& f) { testkit::write_padded(f, prompts_text(), kMaxFileBytes + 1); },
                fresh::prompts, persist_prompts},
        BigFile{"history.json", "one byte past the bound",
                [](const auto& f) { testkit::write_padded(f, history_text(), kMaxFileBytes + 1); },
                fresh::history, save_history},
        BigFile{"settings.json", "100 MB of [",
                [](const auto& f) {
                  testkit::write_file(f, "");
                  testkit::append_repeated(f, '[', 100 * kMiB);
                },
                fresh::settings, save_settings},
        BigFile{"prompts.json", "the bound's worth of [",
                [](const auto& f) {
                  testkit::write_file(f, "");
                  testkit::append_repeated(f, '[', kMaxFileBytes);
                },
                fresh::prompts, persist_prompts},
        BigFile{"history.json", "300 MB, its first entry of 100 KB then a hole",
                [](const auto& f) { testkit::write_sparse(f, history_text(), 300 * kMiB); },
                fresh::history, save_history}),
    [](const ::testing::TestParamInfo<BigFile>& info) {
      // Parameter names may hold only letters, digits and underscores, so "settings.json" joined
      // to "one byte past the bound" becomes settings_json_one_byte_past_the_bound.
      std::string name = std::string(info.param.name) + "_" + info.param.what;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// A file of exactly kMaxFileBytes is accepted: the padding after valid content does not change
// what is read.
TEST(BigFileAtStart, AtTheBoundIsReadLikeAnyOther) {
  testkit::TempHome home;
  const auto dir = home.data_dir();
  const std::string prompts = prompts_text();
  const std::string history = history_text();
  testkit::write_padded(dir / "settings.json", R"({"historyEnabled": false})", kMaxFileBytes);
  testkit::write_padded(dir / "prompts.json", prompts, kMaxFileBytes);
  testkit::write_padded(dir / "history.json", history, kMaxFileBytes);
  AppState state(dir, closed_api_bases());
  EXPECT_FALSE(state.settings.copy().history_enabled);
  EXPECT_TRUE(state.prompts.copy() == *state::prompts_from_text(prompts));
  EXPECT_TRUE(state.history.copy() == *state::history_from_text(history));
  // A save with readable files puts nothing aside; the folder holds only the three files.
  save_history(state);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"history.json", "prompts.json", "settings.json"}));
}

}  // namespace
}  // namespace tarnix::app_state

namespace tarnix::app_state {
namespace {

// Entries of 340 KB each: the hundredth run would take history.json past the read bound.
TEST(BigHistory, IsTrimmedByItsSizeSoThatTheNextStartReadsItBack) {
  testkit::TempHome home;
  const auto dir = home.data_dir();
  AppState state(dir, closed_api_bases());
  // A count bound far above 100, so that only the file size can cut this history.
  state.settings.lock()->max_history_items = 1000;
  std::vector<state::HistoryEntry> entries;
  for (int i = 0; i < 99; ++i) {
    state::HistoryEntry e;
    e.id = state::Uuid::random_v4();
    e.prompt_id = e.id;
    // Each input starts with its index, so the oldest entry kept tells how many were dropped.
    e.input_text = std::to_string(i) + std::string(340'000, 'i');
    e.output_text = "o";
    entries.push_back(std::move(e));
  }
  *state.history.lock() = entries;
  state::HistoryEntry last;
  last.id = state::Uuid::random_v4();
  last.input_text = "the last run";
  // Adding the hundredth entry would take the file past the bound. The save drops the oldest
  // entries until the file fits, and memory ends up with the same entries as the file.
  const auto change = change_history(
      state, [&](auto& h) { h.push_back(last); }, IfUnsaved::Keep);
  ASSERT_TRUE(change.saved);
  EXPECT_LE(std::filesystem::file_size(dir / "history.json"), kMaxFileBytes);

  AppState restarted(dir, closed_api_bases());
  const auto read = restarted.history.copy();
  ASSERT_FALSE(read.empty()) << "the history was kept aside as unreadable";
  EXPECT_EQ(read.back(), last);
  EXPECT_EQ(read.size(), state.history.copy().size()) << "memory holds what the file holds";
  EXPECT_LT(read.size(), 100u);
  // With n entries read, the oldest survivor has index 100 - n. For n = 98, entries 0 and 1 went
  // and the first input begins with "2i".
  EXPECT_TRUE(read.front().input_text.starts_with(std::to_string(100 - read.size()) + "i"))
      << "the oldest went";
}

}  // namespace
}  // namespace tarnix::app_state
