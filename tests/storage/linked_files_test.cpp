// A state file that is a symbolic link into another folder (a dotfile manager's link into a
// repository) is written through the link: the file it leads to is replaced in its own
// folder, by the same steps as any state file there, and the link stays as it was.

#include <gtest/gtest.h>

#include "storage/files.h"
#include "storage/testing/state_file_writers.h"
#include "storage/testing/temp_home.h"

namespace tarnix::storage {
namespace {

using testkit::mode_of;
using testkit::names_in;
using testkit::read_file;
using testkit::write_file;
using Writer = testkit::StateFileWriter;

class LinkedFile : public ::testing::TestWithParam<Writer> {
 protected:
  const Writer& writer = GetParam();
  testkit::TempHome home;
  testkit::Umask mask{022};
  const fs::path dir = home.data_dir();
  const fs::path repo = home.path() / "dotfiles" / "tarnix";
  const fs::path link = dir / writer.name;
  const fs::path target = repo / writer.name;
  const fs::path relative = fs::path("..") / "dotfiles" / "tarnix" / writer.name;

  void SetUp() override {
    fs::create_directories(dir);
    fs::create_directories(repo);
    fs::create_symlink(relative, link);
  }
  unsigned kept_mode() const { return writer.mode == 0600 ? 0600u : 0640u; }
};

TEST_P(LinkedFile, IsReplacedWhereItLeadsAndKeepsItsMode) {
  write_file(target, writer.record);
  fs::permissions(target, fs::perms(0640));
  // The temporary rules hold in the target's folder: a link left there is not followed.
  const fs::path outside = home.path() / "outside";
  write_file(outside, "not ours");
  fs::create_symlink(outside, fs::path(target) += ".tmp");

  ASSERT_TRUE(writer.write(dir));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), relative);
  EXPECT_EQ(read_file(target), writer.text);
  EXPECT_EQ(mode_of(target), kept_mode());
  EXPECT_EQ(read_file(outside), "not ours");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{writer.name});
  EXPECT_EQ(names_in(repo), std::vector<std::string>{writer.name});
  EXPECT_TRUE(writer.reads(dir));

  ASSERT_TRUE(writer.write(dir));  // and again, now that the file is this program's own
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(mode_of(target), kept_mode());
}

TEST_P(LinkedFile, ThatLeadsNowhereYetCreatesItsTarget) {
  ASSERT_TRUE(writer.write(dir));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(target), writer.text);
  EXPECT_EQ(mode_of(target), writer.mode);
  EXPECT_EQ(names_in(repo), std::vector<std::string>{writer.name});
}

TEST_P(LinkedFile, KeepsAnUnreadableTargetAsideInItsOwnFolder) {
  write_file(target, "{ not the record");
  EXPECT_FALSE(writer.reads(dir));
  ASSERT_TRUE(writer.write(dir));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(target), writer.text);
  const auto names = names_in(repo);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[1].starts_with(std::string(writer.name) + ".unreadable-")) << names[1];
  EXPECT_EQ(read_file(repo / names[1]), "{ not the record");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{writer.name});
}

// `count` links in a row ending at the target: link, link-1, link-2, ... in the data folder.
void chain(const fs::path& link, const fs::path& target, int count) {
  fs::remove(link);
  fs::path next = target;
  for (int i = count - 1; i >= 1; --i) {
    const fs::path hop = fs::path(link) += "-" + std::to_string(i);
    fs::create_symlink(next, hop);
    next = hop.filename();
  }
  fs::create_symlink(next, link);
}

TEST_P(LinkedFile, FollowsABoundedChainOfLinks) {
  chain(link, target, kMaxLinkHops);
  ASSERT_TRUE(writer.write(dir));
  EXPECT_EQ(read_file(target), writer.text);
  EXPECT_TRUE(fs::is_symlink(link));

  fs::remove(target);
  for (const auto& name : names_in(dir)) fs::remove(dir / name);
  chain(link, target, kMaxLinkHops + 1);
  const auto saved = writer.write(dir);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "writing " + link.string());
  EXPECT_EQ(saved.error().cause, std::errc::too_many_symbolic_link_levels);
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));

  // A loop is a chain that never ends.
  for (const auto& name : names_in(dir)) fs::remove(dir / name);
  fs::create_symlink("loop", link);
  fs::create_symlink(writer.name, dir / "loop");
  ASSERT_FALSE(writer.write(dir));
  EXPECT_EQ(fs::read_symlink(link), "loop");
}

INSTANTIATE_TEST_SUITE_P(EachFile, LinkedFile, ::testing::ValuesIn(testkit::state_file_writers()),
                         testkit::test_name_of);

}  // namespace
}  // namespace tarnix::storage
