/*
 * Tests how resolve_api_key chooses between the process environment and credentials.json, and
 * which members AiProviders::create builds from the keys it finds. The fixture points HOME at a
 * per-process temporary directory and unsets every key variable in SetUp. Each case also removes
 * the .tarnix directory and writes the file only when the case has stored text, so no case sees
 * another's variables or file.
 */
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/providers.h"
#include "ai/testing/closed_api_bases.h"

namespace tarnix::ai {
namespace {

// GOOGLE_API_KEY is listed because the "gemini" name falls back to it when GEMINI_API_KEY is
// unset.
constexpr std::array<const char*, 4> kKeyVariables{"OPENAI_API_KEY", "ANTHROPIC_API_KEY",
                                                   "GEMINI_API_KEY", "GOOGLE_API_KEY"};

class ApiKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kKeyVariables) ::unsetenv(name);
    std::filesystem::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  void store(const std::string& text) {
    std::filesystem::create_directories(home_ / ".tarnix");
    std::ofstream(home_ / ".tarnix" / "credentials.json") << text;
  }

  std::filesystem::path home_ = std::filesystem::temp_directory_path() /
                                ("tarnix-api-keys-" + std::to_string(::getpid()));
};

TEST_F(ApiKeysTest, TheEnvironmentComesFirstThenTheStoredKey) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    // When this is empty, no credentials file exists at all.
    std::string stored;  // credentials.json, empty for none
    std::string name;
    std::optional<std::string> key;
  };
  // The cases show these rules: a non-empty variable that is valid UTF-8 wins and is kept with its
  // blanks, otherwise the stored key is used. GEMINI_API_KEY comes before GOOGLE_API_KEY. An empty
  // stored value or a malformed file gives no key. Names match case-sensitively, so "OpenAI" reads
  // no variable but does find a stored "OpenAI" key. Names with no variable, such as "mistral",
  // are looked up in the file alone.
  const std::vector<Case> cases{
      {"variable wins", {{"OPENAI_API_KEY", "sk-env"}}, R"({"openai":"sk-file"})", "openai", "sk-env"},
      {"empty variable", {{"OPENAI_API_KEY", ""}}, R"({"openai":"sk-file"})", "openai", "sk-file"},
      {"variable not UTF-8", {{"ANTHROPIC_API_KEY", "\xFF"}}, R"({"anthropic":"a-file"})", "anthropic", "a-file"},
      {"blanks kept", {{"ANTHROPIC_API_KEY", " a-env "}}, "", "anthropic", " a-env "},
      {"google fallback", {{"GOOGLE_API_KEY", "g-google"}}, "", "gemini", "g-google"},
      {"gemini first", {{"GEMINI_API_KEY", "g-gemini"}, {"GOOGLE_API_KEY", "g-google"}}, "", "gemini", "g-gemini"},
      {"stored gemini", {}, R"({"gemini":"g-file","openai":"o"})", "gemini", "g-file"},
      {"stored empty", {}, R"({"openai":""})", "openai", std::nullopt},
      {"nothing anywhere", {}, "", "openai", std::nullopt},
      {"malformed file", {}, R"({"openai":"sk-file",)", "openai", std::nullopt},
      {"other case: no variable", {{"OPENAI_API_KEY", "sk-env"}}, "", "OpenAI", std::nullopt},
      {"other case: stored", {{"OPENAI_API_KEY", "sk-env"}}, R"({"OpenAI":"sk-odd"})", "OpenAI", "sk-odd"},
      {"any other name", {}, R"({"mistral":"m-file"})", "mistral", "m-file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : kKeyVariables) ::unsetenv(name);
    for (const auto& [name, value] : c.environment) ::setenv(name.c_str(), value.c_str(), 1);
    std::filesystem::remove_all(home_ / ".tarnix");
    if (!c.stored.empty()) store(c.stored);
    EXPECT_EQ(resolve_api_key(c.name), c.key);
  }
}

// The ollama base URL is kept exactly as given, even "not a url". A vendor member exists only for
// a non-empty key: openai from the environment, anthropic from the file, and no gemini, since its
// stored key is empty.
TEST_F(ApiKeysTest, AProviderSetHasAMemberForEachKeyFound) {
  store(R"({"anthropic":"a-file","gemini":""})");
  ::setenv("OPENAI_API_KEY", "sk-env", 1);
  const AiProviders set = AiProviders::create("not a url", testing::closed_api_bases());
  EXPECT_EQ(set.ollama.base_url, "not a url");
  ASSERT_TRUE(set.openai && set.anthropic);
  EXPECT_EQ(set.openai->api_key, "sk-env");
  EXPECT_EQ(set.anthropic->api_key, "a-file");
  EXPECT_FALSE(set.gemini);
}

}  // namespace
}  // namespace tarnix::ai
