// Saves that do not reach the disk: a change made by a page is undone, so that memory and
// file stay one; a finished run's entry is kept, said once on stderr, and written by the
// next change that does reach the file. No temporary file is left behind.

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "ai/testing/closed_api_bases.h"
#include "app_state/app_state.h"
#include "state/json_text.h"
#include "storage/onboarding.h"
#include "storage/testing/temp_home.h"

namespace tarnix::app_state {
namespace {

using testing::closed_api_bases;
using testkit::names_in;

// While it lives, no file of this process may grow past `bytes`: a write beyond fails with
// EFBIG, as one on a full disk fails with ENOSPC.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored so that a write past the limit fails with EFBIG instead of ending the
  // process. Only the soft limit changes; the hard limit stays as it was.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Restores the old limit and handler, so that writes after the scope run normally.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_ = nullptr;
};

// An entry with every field the tests read filled in, told apart by its input.
state::HistoryEntry entry(std::string input) {
  state::HistoryEntry e;
  e.id = state::Uuid::random_v4();
  e.prompt_id = e.id;
  e.input_text = std::move(input);
  e.output_text = "out";
  e.model = "m";
  return e;
}

class UnsavedChanges : public ::testing::Test {
 protected:
  std::vector<std::string> inputs(const std::vector<state::HistoryEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.input_text);
    return out;
  }
  // A file the program cannot read shows as {"unreadable"}, so a comparison against it fails with
  // a readable message.
  std::vector<std::string> inputs_in_file() {
    auto read = state::history_from_text(testkit::read_file(dir / "history.json"));
    return read ? inputs(*read) : std::vector<std::string>{"unreadable"};
  }
  // Sorted, as the comparison with names_in expects.
  static std::vector<std::string> add(std::vector<std::string> names, const char* name) {
    names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
  }

  testkit::TempHome home;
  const std::filesystem::path dir = home.data_dir();
  // Declared after dir, so dir is already set when the state is built, since members initialise in
  // declaration order.
  AppState state{dir, closed_api_bases()};  // writes prompts.json
};

TEST_F(UnsavedChanges, ASettingsOrPromptsChangeThatIsNotWrittenIsUndone) {
  // settings.json must exist first, so the failed change can be shown to leave it byte for byte.
  ASSERT_TRUE(save_settings(state));
  const auto names = names_in(dir);
  const std::string settings_file = testkit::read_file(dir / "settings.json");
  const std::string prompts_file = testkit::read_file(dir / "prompts.json");
  const auto settings = state.settings.copy();
  const auto prompts = state.prompts.copy();
  std::optional<storage::Saved> saved, shortened;
  {
    const FileSizeLimit full(1);  // nothing is printed meanwhile: stdout may be a file
    // Under a one-byte limit, each file write fails. Each change is rolled back in memory, and the
    // error gives the cause, file_too_large for EFBIG.
    saved.emplace(change_settings(state, [](auto& s) { s.sound_effects_enabled = false; }));
    shortened.emplace(change_prompts(state, [](auto& list) { list.pop_back(); }));
  }
  ASSERT_FALSE(*saved);
  EXPECT_EQ(saved->error().cause, std::errc::file_too_large);
  EXPECT_FALSE(*shortened);
  EXPECT_TRUE(state.settings.copy() == settings);
  EXPECT_TRUE(state.prompts.copy() == prompts);
  EXPECT_EQ(testkit::read_file(dir / "settings.json"), settings_file);
  EXPECT_EQ(testkit::read_file(dir / "prompts.json"), prompts_file);
  EXPECT_EQ(names_in(dir), names) << "no temporary file stays";

  // Once the limit is gone, the same change saves and stays.
  ASSERT_TRUE(change_settings(state, [](auto& s) { s.sound_effects_enabled = false; }));
  EXPECT_FALSE(state.settings.copy().sound_effects_enabled);
  EXPECT_NE(testkit::read_file(dir / "settings.json"), settings_file);
}

TEST_F(UnsavedChanges, APageEditOfTheHistoryIsUndoneARunsEntryIsKeptAndWrittenNext) {
  const auto append = [](const char* input) {
    return [input](std::vector<state::HistoryEntry>& h) { h.push_back(entry(input)); };
  };
  ASSERT_TRUE(change_history(state, append("first"), IfUnsaved::Keep).saved);
  const auto names = names_in(dir);
  std::optional<HistoryChange> cleared, kept;
  std::string told;
  {
    const FileSizeLimit full(1);
    // Undo: the clearing is reverted, so changed is empty and memory still holds "first".
    cleared.emplace(change_history(
        state, [](auto& h) { h.clear(); }, IfUnsaved::Undo));
  }
  {
    // Room for what stderr says, not for a history of two entries.
    const FileSizeLimit full(400);
    ::testing::internal::CaptureStderr();
    // Keep: the entry stays in memory, and changed shows the list with it even though the file was
    // not written. The third entry is kept too, and the message is printed only once, not again
    // for the later failure.
    kept.emplace(change_history(state, append("second"), IfUnsaved::Keep));
    (void)change_history(state, append("third"), IfUnsaved::Keep);
    told = ::testing::internal::GetCapturedStderr();
  }
  EXPECT_FALSE(cleared->saved);
  EXPECT_FALSE(cleared->changed);
  EXPECT_FALSE(kept->saved);
  ASSERT_TRUE(kept->changed);
  EXPECT_EQ(inputs(kept->changed->entries), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(inputs(state.history.copy()), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(told,
            "tarnix: could not save history.json (File too large): the history is kept in "
            "memory and saved with its next change\n")
      << "said once, not for every entry";
  EXPECT_EQ(inputs_in_file(), std::vector<std::string>{"first"});
  EXPECT_EQ(names_in(dir), names) << "no temporary file stays";

  // This change saves under Undo. Because the earlier entries were kept, the file now holds all
  // four; the change number is past the kept one's, and the unsaved flag is cleared.
  const auto next = change_history(state, append("fourth"), IfUnsaved::Undo);
  ASSERT_TRUE(next.saved);
  EXPECT_EQ(inputs_in_file(), (std::vector<std::string>{"first", "second", "third", "fourth"}));
  EXPECT_GT(next.changed->number, kept->changed->number);
  EXPECT_FALSE(state.history_unsaved);
}

TEST_F(UnsavedChanges, OnboardingThatIsNotWrittenIsNotComplete) {
  const auto names = names_in(dir);
  std::optional<storage::Saved> onboarding;
  {
    const FileSizeLimit full(1);
    // The onboarding flag is saved under the same one-byte limit.
    onboarding.emplace(storage::save_onboarding_completed(dir));
  }
  EXPECT_FALSE(*onboarding);
  // The failed save leaves no file behind, so onboarding reads as not completed.
  EXPECT_FALSE(storage::load_onboarding_completed(dir));
  EXPECT_EQ(names_in(dir), names);
  EXPECT_TRUE(storage::save_onboarding_completed(dir));
  // Once the limit is gone, the only name added is onboarding.json.
  EXPECT_EQ(names_in(dir), add(names, "onboarding.json"));
}

}  // namespace
}  // namespace tarnix::app_state
