// State files built to break their readers: nesting 100,000 levels deep (a 200 KB file), and
// a NUL byte followed by more text. Each file reader finds them malformed, falls back like
// for any other bad file, and does not crash.

#include <string_view>

#include <gtest/gtest.h>

#include "state/json_text.h"
#include "state/testing/hostile_json.h"
#include "storage/credentials.h"
#include "storage/onboarding.h"
#include "storage/state_files.h"
#include "storage/testing/temp_home.h"

namespace tarnix::storage {
namespace {

using namespace std::string_view_literals;
using testkit::kDeep;
using testkit::nested;
using testkit::Nesting;
using testkit::with_nul;
using testkit::write_file;

class HostileFiles : public ::testing::Test {
 protected:
  // Whether the reader of `name` finds a record in `text`, and if not, that it calls the
  // file malformed.
  template <class Reader>
  bool reads(std::string_view name, const std::string& text, Reader read_text) {
    write_file(dir / name, text);
    const auto read = read_state_file(dir, name, read_text);
    if (!read) {
      EXPECT_EQ(read.error().kind, ReadFailure::Kind::Malformed) << name;
    }
    return read.has_value();
  }

  testkit::TempHome home;
  const fs::path dir = home.data_dir();
};

TEST_F(HostileFiles, DeepNestingIsMalformedInEveryFile) {
  for (const Nesting kind : {Nesting::Arrays, Nesting::Objects}) {
    SCOPED_TRACE(kind == Nesting::Arrays ? "arrays" : "objects");
    const std::string deep = nested(kDeep, kind);
    EXPECT_GE(deep.size(), 200'000u);

    EXPECT_FALSE(reads(kSettingsFile, deep, state::settings_raw_from_text));
    EXPECT_FALSE(reads(kSettingsFile, R"({"resultPanelPosition":)" + deep + "}",
                       state::settings_raw_from_text));
    EXPECT_FALSE(reads(kSettingsFile, R"({"successSound":{"glass":)" + deep + "}}",
                       state::settings_raw_from_text));
    EXPECT_FALSE(reads(kPromptsFile, deep, state::prompts_from_text));
    EXPECT_FALSE(reads(kPromptsFile, "[{\"provider\":" + deep + "}]", state::prompts_from_text));
    EXPECT_FALSE(reads(kHistoryFile, deep, state::history_from_text));
    EXPECT_FALSE(reads(kHistoryFile, "[{\"outputMode\":" + deep + "}]", state::history_from_text));

    write_file(dir / kOnboardingFile, R"({"completed":true,"x":)" + deep + "}");
    EXPECT_FALSE(load_onboarding_completed(dir));
    write_file(credentials_path(), R"({"openai":"sk-1","x":)" + deep + "}");
    EXPECT_TRUE(load_credentials(credentials_path()).empty());
  }
  // Nesting within the bound is data like any other.
  EXPECT_TRUE(reads(kSettingsFile,
                    R"({"resultPanelPosition":)" + nested(state::kMaxJsonNesting - 1) + "}",
                    state::settings_raw_from_text));
  write_file(dir / kOnboardingFile,
             R"({"completed":true,"x":)" + nested(state::kMaxJsonNesting - 1) + "}");
  EXPECT_TRUE(load_onboarding_completed(dir));
}

TEST_F(HostileFiles, ANulByteDoesNotEndAFile) {
  EXPECT_TRUE(reads(kPromptsFile, "[]", state::prompts_from_text));
  EXPECT_FALSE(reads(kPromptsFile, std::string("[]\0garbage"sv), state::prompts_from_text));
  EXPECT_TRUE(reads(kSettingsFile, R"({"maxHistoryItems":5})", state::settings_raw_from_text));
  EXPECT_FALSE(reads(kSettingsFile, with_nul(R"({"maxHistoryItems":5})", "junk"),
                     state::settings_raw_from_text));
  EXPECT_TRUE(reads(kHistoryFile, "[]", state::history_from_text));
  EXPECT_FALSE(reads(kHistoryFile, std::string("[]\0[]"sv), state::history_from_text));

  write_file(dir / kOnboardingFile, R"({"completed":true})");
  EXPECT_TRUE(load_onboarding_completed(dir));
  write_file(dir / kOnboardingFile, with_nul(R"({"completed":true})", "junk"));
  EXPECT_FALSE(load_onboarding_completed(dir));

  write_file(credentials_path(), R"({"openai":"sk-1"})");
  EXPECT_EQ(load_credentials(credentials_path()).size(), 1u);
  write_file(credentials_path(), with_nul(R"({"openai":"sk-1"})", "junk"));
  EXPECT_TRUE(load_credentials(credentials_path()).empty());
  write_file(credentials_path(), with_nul(R"({"openai":"sk-1"})"));
  EXPECT_TRUE(load_credentials(credentials_path()).empty());
}

}  // namespace
}  // namespace tarnix::storage
