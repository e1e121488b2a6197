// The layout `cmake --install` makes, and a release made of it by tools/make-release.sh that
// the updater accepts and installs.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "ai/testing/run_task.h"
#include "update/release_kit.h"
#include "update/updater.h"

namespace tarnix::update::testing {
namespace {

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(InstalledLayout, IsOneApplicationFolderWithTheDesktopFilesBeside) {
  TempDir prefix;
  int status = 0;
  const std::string out = run_and_read(std::string("'") + TARNIX_CMAKE + "' --install '" +
                                           TARNIX_BUILD_DIR + "' --strip --prefix " + quoted(prefix.path) +
                                           " 2>&1",
                                       &status);
  ASSERT_EQ(status, 0) << out;
  const fs::path app = prefix.path / "lib" / "tarnix";
  std::vector<std::string> in_app;
  for (const auto& e : fs::directory_iterator(app)) in_app.push_back(e.path().filename());
  std::sort(in_app.begin(), in_app.end());
  EXPECT_EQ(in_app, (std::vector<std::string>{"tarnix", "tarnix-web.so"}));
  EXPECT_EQ(fs::read_symlink(prefix.path / "bin" / "tarnix"), "../lib/tarnix/tarnix");
  EXPECT_TRUE(fs::equivalent(prefix.path / "bin" / "tarnix", app / "tarnix"));
  const std::string entry = read_text(prefix.path / "share/applications/com.tarnix.app.desktop");
  EXPECT_NE(entry.find("Exec=" + (app / "tarnix").string() + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Icon=com.tarnix.app\n"), std::string::npos) << entry;
  for (const char* size : {"32x32", "128x128", "256x256"})
    EXPECT_TRUE(fs::is_regular_file(prefix.path / "share/icons/hicolor" / size / "apps/com.tarnix.app.png"))
        << size;

  // A release of that folder, signed with a key made for the test, installs over version
  // 0.2.0 elsewhere.
  TempDir keys, release, other;
  const KeyPair key = make_key_pair(keys.path, "release");
  ReleaseServer server;
  const std::string made = run_and_read(
      std::string("'") + TARNIX_SOURCE_DIR + "/tools/make-release.sh' " + quoted(app) +
          " v0.3.0 " + quoted(key.secret_key) + " " + server.url("/dl") + " " +
          quoted(release.path) + " 'Faster \"paste\"' 2>&1",
      &status);
  ASSERT_EQ(status, 0) << made;
  const std::string archive_name = "tarnix-0.3.0-" + std::string(this_platform()) + ".tar.gz";
  const std::string archive = read_text(release.path / archive_name);
  server.serve("/latest.json", {200, read_text(release.path / "latest.json"), "application/json"});
  server.serve("/dl/" + archive_name, {200, archive});

  const fs::path target = other.path / "tarnix";
  fs::create_directories(target);
  std::ofstream(target / "tarnix") << "#!/bin/sh\necho 0.2.0\n";
  fs::permissions(target / "tarnix", fs::perms(0755));
  auto rt = runtime::Runtime::create_virtual();
  auto updater = Updater::create({{server.url("/latest.json")}, key.public_key, "passive"},
                                 {target, "tarnix", *parse_version("0.2.0")});
  ASSERT_TRUE(updater);
  auto offered = tarnix::testing::run_task(*rt, updater->check(*rt));
  ASSERT_TRUE(offered && *offered) << (offered ? "none offered" : offered.error());
  EXPECT_EQ((*offered)->version.text(), "0.3.0");
  EXPECT_EQ((*offered)->notes, "Faster \"paste\"");
  EXPECT_TRUE((*offered)->pub_date);
  auto installed =
      tarnix::testing::run_task(*rt, updater->download_and_install(*rt, **offered, nullptr));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_text(target / "tarnix"), read_text(app / "tarnix"));
  EXPECT_EQ(read_text(target / "tarnix-web.so"), read_text(app / "tarnix-web.so"));
}

TEST(InstalledLayout, TheRunningProgramFindsItsFolderFromItsOwnPath) {
  const Installation here = this_installation(*parse_version("0.2.0"));
  EXPECT_TRUE(fs::equivalent(here.folder / here.executable, "/proc/self/exe"));
  EXPECT_EQ(here.executable, "update_tests");
}

}  // namespace
}  // namespace tarnix::update::testing
