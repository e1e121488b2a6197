#include "storage/state_files.h"

#include <gtest/gtest.h>

#include "storage/onboarding.h"
#include "storage/testing/temp_home.h"

namespace tarnix::storage {
namespace {

using state::Json;
using testkit::mode_of;
using testkit::names_in;
using testkit::read_file;
using testkit::write_file;

bool any_text(std::string_view) { return true; }

class StateFiles : public ::testing::Test {
 protected:
  testkit::TempHome home;
  const fs::path dir = home.data_dir();
};

TEST_F(StateFiles, FirstWriteCreatesAnOwnerOnlyFolderWhateverTheMask) {
  testkit::Umask open_mask(0);
  ASSERT_TRUE(write_state_file(dir / "deeper", "a.json", Json::object(), any_text));
  EXPECT_EQ(mode_of(dir / "deeper"), 0700u);
  EXPECT_EQ(mode_of(dir / "deeper" / "a.json"), 0666u);  // state files keep default permissions
}

TEST_F(StateFiles, AnExistingOpenFolderIsRestrictedByTheNextWrite) {
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms(0755));
  ASSERT_TRUE(write_state_file(dir, "a.json", Json::array(), any_text));
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST_F(StateFiles, TextIsPrettyWithSortedKeysAndNoTemporaryFileIsLeft) {
  const Json tree = {{"b", 0.15}, {"a", {{"d", 5.0}, {"c", Json::array()}}}, {"e", "ü\n"}};
  ASSERT_TRUE(write_state_file(dir, "x.json", tree, any_text));
  EXPECT_EQ(
      read_file(dir / "x.json"),
      "{\n  \"a\": {\n    \"c\": [],\n    \"d\": 5.0\n  },\n  \"b\": 0.15,\n  \"e\": \"ü\\n\"\n}");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"x.json"});
}

TEST_F(StateFiles, ADataFolderThatIsAFileFailsTheFirstStep) {
  write_file(dir, "not a folder");
  const auto saved = write_state_file(dir, "a.json", Json::object(), any_text);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "creating data directory " + dir.string());
  EXPECT_TRUE(saved.error().cause);
  EXPECT_FALSE(load_onboarding_completed(dir));
}

TEST_F(StateFiles, AFailedRenameLeavesTheTargetAndRemovesTheTemporaryFile) {
  fs::create_directories(dir / "a.json" / "occupied");
  const auto saved = write_state_file(dir, "a.json", Json::object(), any_text);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message,
            "renaming " + (dir / "a.json.tmp").string() + " -> " + (dir / "a.json").string());
  EXPECT_TRUE(fs::is_directory(dir / "a.json" / "occupied"));
  EXPECT_FALSE(fs::exists(dir / "a.json.tmp"));
}

TEST_F(StateFiles, AStaleTemporaryFileIsReplacedByTheNextWrite) {
  write_file(dir / "a.json.tmp", std::string(10000, 'x'));
  ASSERT_TRUE(write_state_file(dir, "a.json", Json::array({1}), any_text));
  EXPECT_EQ(read_file(dir / "a.json"), "[\n  1\n]");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"a.json"});
}

TEST_F(StateFiles, ReadStepsTellMissingUnreadableAndMalformedApart) {
  using Kind = ReadFailure::Kind;
  fs::create_directories(dir / "folder.json");
  write_file(dir / "empty.json", "");
  write_file(dir / "good.json", " {\"completed\": true}\n");
  fs::create_symlink(dir / "nowhere", dir / "dangling.json");
  fs::create_symlink(dir / "good.json", dir / "link.json");

  const auto kind_of = [&](std::string_view name) -> std::optional<Kind> {
    const auto read = read_state_file(dir, name, state::onboarding_from_text);
    if (read) return std::nullopt;
    return read.error().kind;
  };
  EXPECT_EQ(kind_of("absent.json"), Kind::Missing);
  EXPECT_EQ(kind_of("dangling.json"), Kind::Missing);
  EXPECT_EQ(kind_of("folder.json"), Kind::NotAFile);
  EXPECT_EQ(kind_of("empty.json"), Kind::Malformed);
  EXPECT_EQ(kind_of("good.json"), std::nullopt);
  EXPECT_EQ(kind_of("link.json"), std::nullopt);
  EXPECT_EQ(read_state_file(dir, "empty.json", state::onboarding_from_text).error().description,
            "decoding " + (dir / "empty.json").string());
}

TEST_F(StateFiles, OnboardingIsCompletedOnlyByAWellFormedTrue) {
  const struct {
    const char* text;
    bool completed;
  } cases[] = {
      {R"({"completed": true})", true},
      {"[true]", true},
      {"{}", false},
      {"[]", false},
      {R"({"completed": false})", false},
      {R"({"completed": null})", false},
      {R"({"completed": true} {"completed": true})", false},
      {R"({"completed": true, "completed": true})", false},
      {"", false},
  };
  for (const auto& c : cases) {
    write_file(dir / kOnboardingFile, c.text);
    EXPECT_EQ(load_onboarding_completed(dir), c.completed) << c.text;
  }
  fs::remove(dir / kOnboardingFile);
  EXPECT_FALSE(load_onboarding_completed(dir));
  ASSERT_TRUE(save_onboarding_completed(dir));
  EXPECT_EQ(read_file(dir / kOnboardingFile), "{\n  \"completed\": true\n}");
  EXPECT_TRUE(load_onboarding_completed(dir));
}

TEST_F(StateFiles, KeepAsideMovesAFileToAFreshNameBesideIt) {
  write_file(dir / "prompts.json", "first");
  const auto first = keep_aside(dir / "prompts.json");
  ASSERT_TRUE(first);
  write_file(dir / "prompts.json", "second");
  const auto second = keep_aside(dir / "prompts.json");
  ASSERT_TRUE(second);

  EXPECT_FALSE(fs::exists(dir / "prompts.json"));
  EXPECT_EQ(first->parent_path(), dir);
  EXPECT_TRUE(first->filename().string().starts_with("prompts.json.unreadable-20"));
  EXPECT_EQ(first->filename().string().size(),
            std::string("prompts.json.unreadable-20250101T000000Z").size());
  EXPECT_NE(*first, *second);
  EXPECT_EQ(read_file(*first), "first");
  EXPECT_EQ(read_file(*second), "second");
}

// A file this process has not read is judged by its text as it is when first replaced.
TEST_F(StateFiles, AFileNotReadBeforeIsKeptAsideOnlyWhenItIsNotTheRecord) {
  write_file(dir / kOnboardingFile, R"({"completed": "yes"})");
  ASSERT_TRUE(save_onboarding_completed(dir));
  auto names = names_in(dir);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[1].starts_with("onboarding.json.unreadable-")) << names[1];
  EXPECT_EQ(read_file(dir / names[1]), R"({"completed": "yes"})");

  testkit::TempHome other;
  write_file(other.data_dir() / kOnboardingFile, R"({"completed": false})");
  ASSERT_TRUE(save_onboarding_completed(other.data_dir()));
  EXPECT_EQ(names_in(other.data_dir()), std::vector<std::string>{"onboarding.json"});
}

TEST_F(StateFiles, WhenTheMoveAsideFailsTheWriteFailsAndTheFileStays) {
  const std::string bad = R"({"completed": 1})";
  for (const bool read_first : {true, false}) {
    SCOPED_TRACE(read_first ? "read before" : "not read before");
    // So long a name that the kept-aside name cannot exist, while "{name}.tmp" still can.
    const std::string name = std::string(240, read_first ? 'r' : 'u') + ".json";
    const fs::path file = dir / name;
    fs::remove_all(dir);
    write_file(file, bad);
    if (read_first) {
      ASSERT_FALSE(read_state_file(dir, name, state::onboarding_from_text));
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto saved =
          write_state_file(dir, name, Json::object(), reads_as<state::onboarding_from_text>);
      ASSERT_FALSE(saved);
      EXPECT_TRUE(saved.error().message.starts_with("renaming " + file.string() + " -> " +
                                                    file.string() + ".unreadable-"))
          << saved.error().message;
      EXPECT_EQ(saved.error().cause, std::errc::filename_too_long);
      EXPECT_EQ(names_in(dir), std::vector<std::string>{name});
      EXPECT_EQ(read_file(file), bad);
    }
  }
}

}  // namespace
}  // namespace tarnix::storage

namespace tarnix::storage {
namespace {

TEST(HistoryWithin, IsThePrettyTextOfTheNewestEntriesThatFit) {
  std::vector<state::HistoryEntry> entries(3);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].id = state::Uuid::random_v4();
    entries[i].input_text = std::string(100 * (i + 1), 'a');
  }
  const auto pretty = [](std::vector<state::HistoryEntry> list) {
    state::Json array = state::Json::array();
    for (const auto& e : list) array.push_back(state::to_file_json(e));
    return state::pretty_text(array);
  };
  const std::size_t whole = pretty(entries).size();
  const std::size_t newest_two = pretty({entries[1], entries[2]}).size();
  const std::size_t values_each = state::count_values(state::to_file_json(entries[0]));
  struct Case {
    std::size_t max_bytes, max_values, left_out;
  };
  for (const Case& c : std::vector<Case>{{whole, 1'000, 0},
                                         {whole - 1, 1'000, 1},
                                         {newest_two, 1'000, 1},
                                         {newest_two - 1, 1'000, 2},
                                         {whole, 1 + 2 * values_each, 1},
                                         {10, 1'000, 3}}) {
    SCOPED_TRACE(::testing::Message() << c.max_bytes << " bytes, " << c.max_values << " values");
    const HistoryText text = history_text_within(entries, c.max_bytes, c.max_values);
    EXPECT_EQ(text.left_out, c.left_out);
    EXPECT_EQ(text.text,
              pretty({entries.begin() + static_cast<std::ptrdiff_t>(c.left_out), entries.end()}));
    EXPECT_LE(text.text.size(), c.max_bytes);
  }
}

}  // namespace
}  // namespace tarnix::storage
