#include "storage/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "storage/testing/temp_home.h"

namespace tarnix::storage {
namespace {

TEST(DataDir, ComesFromHomeThenThePasswordEntryThenTheCurrentFolder) {
  int lookups = 0;
  const auto entry = [&](std::optional<std::string> home) {
    return [&lookups, home] {
      ++lookups;
      return home;
    };
  };
  EXPECT_EQ(data_dir_from("/home/ann", entry("/home/pw")), "/home/ann/.tarnix");
  EXPECT_EQ(lookups, 0);
  EXPECT_EQ(data_dir_from("", entry("/home/pw")), "/home/pw/.tarnix");
  EXPECT_EQ(data_dir_from(nullptr, entry("/home/pw")), "/home/pw/.tarnix");
  EXPECT_EQ(data_dir_from(nullptr, entry(std::nullopt)), "./.tarnix");
  EXPECT_EQ(lookups, 3);
}

TEST(DataDir, AnEmptyHomeFallsBackToTheRealPasswordEntry) {
  testkit::TempHome home;
  EXPECT_EQ(data_dir(), home.data_dir());
  ::setenv("HOME", "", 1);
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(data_dir(), std::filesystem::path(entry->pw_dir) / ".tarnix");
}

}  // namespace
}  // namespace tarnix::storage
