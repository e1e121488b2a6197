// The layout `cmake --install` makes, and a release made of it by tools/make-release.sh that
// the updater accepts and installs.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gio/gdesktopappinfo.h>

#include "ai/testing/run_task.h"
#include "update/release_kit.h"
#include "update/updater.h"

namespace tarnix::update::testing {
namespace {

// Single quotes keep the blanks, double quotes and "$" of the test prefix from being read by the
// shell.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(InstalledLayout, IsOneApplicationFolderWithTheDesktopFilesBeside) {
  TempDir top;
  // What the desktop entry's syntax reserves: blanks, quotes and "$".
  const fs::path prefix = top.path / "my apps \"$HOME\"";
  int status = 0;
  // The output and errors are merged by 2>&1, so a failed install shows its reason in the
  // assertion message.
  const std::string out =
      run_and_read(std::string("'") + TARNIX_CMAKE + "' --install '" + TARNIX_BUILD_DIR +
                       "' --strip --prefix " + quoted(prefix) + " 2>&1",
                   &status);
  ASSERT_EQ(status, 0) << out;
  const fs::path app = prefix / "lib" / "tarnix";
  std::vector<std::string> in_app;
  // Sorted because directory order is unspecified; exactly these two files must make up the
  // application folder.
  for (const auto& e : fs::directory_iterator(app)) in_app.push_back(e.path().filename());
  std::sort(in_app.begin(), in_app.end());
  EXPECT_EQ(in_app, (std::vector<std::string>{"tarnix", "tarnix-web.so"}));
  // A relative link keeps bin/tarnix pointing into the application folder wherever the prefix
  // lies.
  EXPECT_EQ(fs::read_symlink(prefix / "bin" / "tarnix"), "../lib/tarnix/tarnix");
  EXPECT_TRUE(fs::equivalent(prefix / "bin" / "tarnix", app / "tarnix"));
  // The desktop reads the entry and finds the program in it, as a launcher does.
  const fs::path entry = prefix / "share/applications/com.tarnix.app.desktop";
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(info, nullptr) << read_text(entry);
  const char* commandline = g_app_info_get_commandline(G_APP_INFO(info));
  gchar** argv = nullptr;
  // The command line must parse back into one argument equal to the program's path. That shows the
  // prefix's blanks, quotes and "$" were escaped in the entry.
  ASSERT_TRUE(g_shell_parse_argv(commandline, nullptr, &argv, nullptr)) << commandline;
  ASSERT_EQ(g_strv_length(argv), 1u) << commandline;
  EXPECT_EQ(argv[0], (app / "tarnix").string());
  gchar* icon = g_desktop_app_info_get_string(info, "Icon");
  EXPECT_STREQ(icon, "com.tarnix.app");
  g_free(icon);
  EXPECT_STREQ(g_desktop_app_info_get_startup_wm_class(info), "Tarnix");
  g_strfreev(argv);
  g_object_unref(info);
  const std::string validated =
      run_and_read("desktop-file-validate " + quoted(entry) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << validated;
  // Empty output means the validator printed no warning or hint at all, beyond a zero status.
  EXPECT_EQ(validated, "");
  // Each icon is drawn at the size of its folder (a PNG's width and height follow its header).
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    const std::string png =
        read_text(prefix / "share/icons/hicolor" / folder / "apps/com.tarnix.app.png");
    // 24 bytes cover the 8-byte PNG signature, the IHDR chunk's length and type, and its width and
    // height.
    ASSERT_GE(png.size(), 24u) << folder;
    // Reads a big-endian 32-bit value: bytes 16 to 19 hold the PNG width and bytes 20 to 23 its
    // height.
    auto be32 = [&](std::size_t at) {
      return (unsigned(std::uint8_t(png[at])) << 24) | (unsigned(std::uint8_t(png[at + 1])) << 16) |
             (unsigned(std::uint8_t(png[at + 2])) << 8) | unsigned(std::uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), unsigned(size)) << folder;
    EXPECT_EQ(be32(20), unsigned(size)) << folder;
  }

  // A release of that folder, signed with a key made for the test, installs over version
  // 0.2.0 elsewhere.
  TempDir keys, release, other;
  const KeyPair key = make_key_pair(keys.path, "release");
  ReleaseServer server;
  // The notes argument holds double quotes, which must come back unchanged through the manifest.
  const std::string made =
      run_and_read(std::string("'") + TARNIX_SOURCE_DIR + "/tools/make-release.sh' " + quoted(app) +
                       " v0.3.0 " + quoted(key.secret_key) + " " + server.url("/dl") + " " +
                       quoted(release.path) + " 'Faster \"paste\"' 2>&1",
                   &status);
  ASSERT_EQ(status, 0) << made;
  // The archive name is built from the version without its "v" and from this platform's name,
  // which the script must produce alike.
  const std::string archive_name = "tarnix-0.3.0-" + std::string(*this_platform()) + ".tar.gz";
  const std::string archive = read_text(release.path / archive_name);
  server.serve("/latest.json", {200, read_text(release.path / "latest.json"), "application/json"});
  server.serve("/dl/" + archive_name, {200, archive});

  const fs::path target = other.path / "tarnix";
  fs::create_directories(target);
  std::ofstream(target / "tarnix") << "#!/bin/sh\necho 0.2.0\n";
  fs::permissions(target / "tarnix", fs::perms(0755));
  auto rt = runtime::Runtime::create_virtual();
  // The updater sees installed version 0.2.0 in a separate folder, so the manifest's 0.3.0 is
  // offered.
  auto updater = Updater::create({{server.url("/latest.json")}, key.public_key, "passive"},
                                 {target, "tarnix", *parse_version("0.2.0")});
  ASSERT_TRUE(updater);
  auto offered = tarnix::testing::run_task(*rt, updater->check(*rt));
  // The outer result must succeed and also hold an offer; the message tells the two failures
  // apart.
  ASSERT_TRUE(offered && *offered) << (offered ? "none offered" : offered.error());
  EXPECT_EQ((*offered)->version.text(), "0.3.0");
  EXPECT_EQ((*offered)->notes, "Faster \"paste\"");
  EXPECT_TRUE((*offered)->pub_date);
  auto installed =
      tarnix::testing::run_task(*rt, updater->download_and_install(*rt, **offered, nullptr));
  ASSERT_TRUE(installed) << installed.error();
  // Comparing both files byte for byte shows that the signed archive unpacked the installed folder
  // as it was made.
  EXPECT_EQ(read_text(target / "tarnix"), read_text(app / "tarnix"));
  EXPECT_EQ(read_text(target / "tarnix-web.so"), read_text(app / "tarnix-web.so"));
}

// make-release.sh writes only what the program reads back: versions it can order, and notes
// with any control character.
class MakeRelease : public ::testing::Test {
 protected:
  MakeRelease() {
    fs::create_directories(app_);
    std::ofstream(app_ / "tarnix") << "#!/bin/sh\necho 0.3.0\n";
    fs::permissions(app_ / "tarnix", fs::perms(0755));
    std::ofstream(app_ / "tarnix-web.so") << "module";
  }

  // The manifest written, or none when the script refused.
  std::optional<std::string> make(const std::string& version, const std::string& notes = "n") {
    // Through the environment: any byte but zero reaches the script as it is.
    ::setenv("RELEASE_VERSION", version.c_str(), 1);
    ::setenv("RELEASE_NOTES", notes.c_str(), 1);
    int status = 0;
    // Removing the old manifest first means a run that fails to write one cannot return the
    // previous run's text.
    fs::remove(out_.path / "latest.json");
    // The shell expands each variable inside double quotes, so each one reaches the script as a
    // single argument, spaces included.
    run_and_read(std::string("'") + TARNIX_SOURCE_DIR + "/tools/make-release.sh' " + quoted(app_) +
                     " \"$RELEASE_VERSION\" " + quoted(key_.secret_key) +
                     " http://127.0.0.1:9/dl " + quoted(out_.path) + " \"$RELEASE_NOTES\" 2>&1",
                 &status);
    ::unsetenv("RELEASE_VERSION");
    ::unsetenv("RELEASE_NOTES");
    if (status != 0) return std::nullopt;
    return read_text(out_.path / "latest.json");
  }

  TempDir dir_, out_;
  fs::path app_ = dir_.path / "tarnix";
  KeyPair key_ = make_key_pair(dir_.path, "release");
};

// The script must accept a version exactly when parse_version reads it, and the manifest must then
// read back to the same version.
TEST_F(MakeRelease, AcceptsOnlyVersionsTheProgramCanOrder) {
  for (const char* version :
       {"1.2.3", "v1.2.3", "vv1.2.3", "1.2.3-rc.1", "1.2.3-rc.01", "1.2.3-01", "1.2.3-0a",
        "1.2.3+build.7", "1.2.3-alpha+001", "01.2.3", "1.2", "1.2.3-", "1.2.3-a..b", "1.2.3+",
        "1.2.3-a_b", "1.2.3 ", "1.2.3\n", "99999999999999999999.0.0", "0.0.0-x-y-z.--"}) {
    const bool readable = parse_version(version).has_value();
    const auto manifest = make(version);
    EXPECT_EQ(manifest.has_value(), readable) << version;
    if (!manifest) continue;
    auto release = read_manifest(*manifest, *this_platform());
    ASSERT_TRUE(release) << version << ": " << release.error();
    EXPECT_EQ(release->version, *parse_version(version)) << version;
  }
}

TEST_F(MakeRelease, WritesNotesWithEveryControlCharacterEscaped) {
  std::string notes = "Line one\nTab\tthen \"quotes\" and \\ back";
  // Adds every control byte from 1 to 0x1f, plus DEL below; zero is left out because the
  // environment cannot carry it.
  for (char c = 1; c < 0x20; ++c) notes += c;
  notes += '\x7f';
  const auto manifest = make("0.3.0", notes);
  ASSERT_TRUE(manifest);
  auto release = read_manifest(*manifest, *this_platform());
  ASSERT_TRUE(release) << *manifest;
  // The notes must survive escaping and reading back byte for byte.
  EXPECT_EQ(release->notes, notes);
  EXPECT_TRUE(release->pub_date);
}

TEST(InstalledLayout, TheRunningProgramFindsItsFolderFromItsOwnPath) {
  // The test binary is itself the running program, so the folder and executable found must point
  // at /proc/self/exe under the name update_tests.
  const Installation here = this_installation(*parse_version("0.2.0"));
  EXPECT_TRUE(fs::equivalent(here.folder / here.executable, "/proc/self/exe"));
  EXPECT_EQ(here.executable, "update_tests");
}

}  // namespace
}  // namespace tarnix::update::testing
