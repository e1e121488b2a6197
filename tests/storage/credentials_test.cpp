#include "storage/credentials.h"

#include <gtest/gtest.h>

#include "storage/testing/temp_home.h"

namespace tarnix::storage {
namespace {

using testkit::mode_of;
using testkit::names_in;
using testkit::read_file;
using testkit::write_file;

class CredentialsStore : public ::testing::Test {
 protected:
  testkit::TempHome home;
  const fs::path dir = home.data_dir();
  const fs::path path = credentials_path();
};

TEST_F(CredentialsStore, PathFollowsHomeOnEveryCall) {
  EXPECT_EQ(path, dir / "credentials.json");
  testkit::TempHome other;
  EXPECT_EQ(credentials_path(), other.data_dir() / "credentials.json");
}

TEST_F(CredentialsStore, FirstSaveMakesAnOwnerOnlyFileInAnOwnerOnlyFolder) {
  testkit::Umask open_mask(0);
  EXPECT_TRUE(load_credentials(path).empty());
  ASSERT_TRUE(save_credentials(path, {{"openai", "sk-1"}}));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"credentials.json"});
  EXPECT_EQ(read_file(path), "{\n  \"openai\": \"sk-1\"\n}");
  EXPECT_EQ(load_credentials(path), (Credentials{{"openai", "sk-1"}}));
}

TEST_F(CredentialsStore, AStaleTemporaryFileNeverGetsTheKeyAndAFailedSaveLeavesNone) {
  write_file(dir / "credentials.json.tmp", "old");
  fs::permissions(dir / "credentials.json.tmp", fs::perms(0644));
  const fs::path other_name = dir / "held-open-elsewhere";
  fs::create_hard_link(dir / "credentials.json.tmp", other_name);
  fs::create_directories(path);  // the rename fails
  ASSERT_FALSE(save_credentials(path, {{"openai", "sk-1"}}));
  EXPECT_EQ(read_file(other_name), "old");
  EXPECT_FALSE(fs::exists(dir / "credentials.json.tmp"));
}

TEST_F(CredentialsStore, EveryMemberIsKeptAndWrittenInByteOrder) {
  write_file(path, R"({"openai": "o", "zeta": "z", "anthropic": "a", "openai": "later"})");
  auto credentials = load_credentials(path);
  EXPECT_EQ(credentials, (Credentials{{"anthropic", "a"}, {"openai", "later"}, {"zeta", "z"}}));
  credentials["gemini"] = "g";
  ASSERT_TRUE(save_credentials(path, credentials));
  EXPECT_EQ(read_file(path),
            "{\n  \"anthropic\": \"a\",\n  \"gemini\": \"g\",\n  \"openai\": \"later\",\n  "
            "\"zeta\": \"z\"\n}");
  ASSERT_TRUE(save_credentials(path, {}));
  EXPECT_EQ(read_file(path), "{}");
}

TEST_F(CredentialsStore, AnythingButAnObjectOfStringsReadsAsEmpty) {
  for (const char* text : {R"({"openai": null})", R"({"openai": 1})", R"(["openai"])",
                           R"({"openai": "k"} x)", "", "\xEF\xBB\xBF{}"}) {
    write_file(path, text);
    EXPECT_TRUE(load_credentials(path).empty()) << text;
  }
  write_file(path, " {\"openai\": \"k\"}\n ");
  EXPECT_EQ(load_credentials(path).size(), 1u);
}

TEST_F(CredentialsStore, AFileThatCannotBeReadIsKeptAsideBeforeItIsReplaced) {
  write_file(path, R"({"openai": "sk-precious", "anthropic": 7})");
  ASSERT_TRUE(load_credentials(path).empty());
  ASSERT_TRUE(save_credentials(path, {{"gemini", "g"}}));

  const auto names = names_in(dir);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "credentials.json");
  EXPECT_TRUE(names[1].starts_with("credentials.json.unreadable-")) << names[1];
  EXPECT_EQ(read_file(dir / names[1]), R"({"openai": "sk-precious", "anthropic": 7})");
  EXPECT_EQ(load_credentials(path), (Credentials{{"gemini", "g"}}));
}

TEST_F(CredentialsStore, WhenTheMoveAsideFailsTheSaveFailsAndTheKeysStay) {
  // So long a name that the kept-aside name cannot exist, while the temporary name can.
  const fs::path file = dir / (std::string(240, 'c') + ".json");
  const std::string unread = R"({"openai": "sk-precious", "anthropic": 7})";
  write_file(file, unread);
  const auto saved = save_credentials(file, {{"gemini", "g"}});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message.starts_with("renaming " + file.string() + " -> "))
      << saved.error().message;
  EXPECT_EQ(names_in(dir), std::vector<std::string>{file.filename().string()});
  EXPECT_EQ(read_file(file), unread);
}

TEST_F(CredentialsStore, EachFailingStepNamesItself) {
  write_file(dir, "a plain file");
  auto saved = save_credentials(path, {{"openai", "k"}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "creating " + dir.string());

  fs::remove(dir);
  fs::create_directories(path / "occupied");
  saved = save_credentials(path, {{"openai", "k"}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message,
            "renaming " + (dir / "credentials.json.tmp").string() + " -> " + path.string());

  EXPECT_FALSE(fs::exists(dir / "credentials.json.tmp")) << "a failed write removes its copy";
  fs::create_directories(dir / "credentials.json.tmp" / "occupied");
  saved = save_credentials(path, {{"openai", "k"}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "writing " + (dir / "credentials.json.tmp").string());

  saved = save_credentials("/", {});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "credentials path has no parent");
}

}  // namespace
}  // namespace tarnix::storage
