// Whatever is found at a state file's temporary path, a write goes to a file of its own:
// a link there is removed, never followed, a leftover file or FIFO is replaced, never reused,
// and an empty folder is removed. A folder with something in it stays, and the write fails.

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>

#include <gtest/gtest.h>

#include "state/json_text.h"
#include "storage/credentials.h"
#include "storage/onboarding.h"
#include "storage/state_files.h"
#include "storage/testing/state_file_writers.h"
#include "storage/testing/temp_home.h"

namespace tarnix::storage {
namespace {

using testkit::mode_of;
using testkit::names_in;
using testkit::read_file;
using testkit::write_file;

using Writer = testkit::StateFileWriter;

enum class Leftover { LinkToAFile, DanglingLink, OpenFile, EmptyFolder, Fifo, LinkToAFolder };

struct Case {
  Writer writer;
  Leftover leftover;
};

void PrintTo(const Case& c, std::ostream* out) {
  const char* leftovers[] = {"a link to a file", "a dangling link", "a leftover open file",
                             "an empty folder", "a FIFO", "a link to a folder"};
  *out << c.writer.name << ".tmp is " << leftovers[static_cast<int>(c.leftover)];
}

class TemporaryFile : public ::testing::TestWithParam<Case> {
 protected:
  testkit::TempHome home;
  testkit::Umask mask{022};
  const fs::path dir = home.data_dir();
  const fs::path outside = home.path() / "outside";  // where a link points
};

TEST_P(TemporaryFile, IsCreatedAfreshWhateverWasThere) {
  const auto& [writer, leftover] = GetParam();
  const fs::path file = dir / writer.name;
  const fs::path temp = fs::path(file) += ".tmp";
  fs::create_directories(dir);
  switch (leftover) {
    case Leftover::LinkToAFile:
      write_file(outside, "the link's target");
      fs::create_symlink(outside, temp);
      break;
    case Leftover::DanglingLink:
      fs::create_symlink(outside, temp);
      break;
    case Leftover::OpenFile:
      write_file(temp, std::string(5000, 'x'));
      fs::permissions(temp, fs::perms(0666));
      break;
    case Leftover::EmptyFolder:
      fs::create_directory(temp);
      break;
    case Leftover::Fifo:
      ASSERT_EQ(::mkfifo(temp.c_str(), 0666), 0);
      break;
    case Leftover::LinkToAFolder:
      fs::create_directories(outside / "inside");
      fs::create_directory_symlink(outside, temp);
      break;
  }

  ASSERT_TRUE(writer.write(dir));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  EXPECT_EQ(read_file(file), writer.text);
  EXPECT_EQ(mode_of(file), writer.mode);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{writer.name});
  if (leftover == Leftover::LinkToAFile) {
    EXPECT_EQ(read_file(outside), "the link's target");
  } else if (leftover == Leftover::LinkToAFolder) {
    EXPECT_TRUE(fs::is_directory(outside / "inside"));
  } else {
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
  }
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const Writer& w : testkit::state_file_writers()) {
    for (Leftover l : {Leftover::LinkToAFile, Leftover::DanglingLink, Leftover::OpenFile,
                       Leftover::EmptyFolder, Leftover::Fifo, Leftover::LinkToAFolder}) {
      cases.push_back({w, l});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EachFile, TemporaryFile, ::testing::ValuesIn(all_cases()));

class BlockedTemporaryFile : public ::testing::TestWithParam<Writer> {
 protected:
  testkit::TempHome home;
  const fs::path dir = home.data_dir();
};

// What is in the folder may be someone's: it stays, every write fails with the step's text,
// and the first failure is told once, also where the caller drops the error.
TEST_P(BlockedTemporaryFile, ByAFolderThatHoldsSomethingFailsEveryWriteAndSaysSoOnce) {
  const Writer& writer = GetParam();
  const fs::path file = dir / writer.name;
  const fs::path temp = fs::path(file) += ".tmp";
  write_file(file, writer.record);
  write_file(temp / "kept", "someone's");

  ::testing::internal::CaptureStderr();
  for (int write = 0; write < 3; ++write) {
    const auto saved = writer.write(dir);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "writing " + temp.string());
    EXPECT_EQ(saved.error().cause, std::errc::directory_not_empty);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tarnix: cannot save beside " + temp.string() + ": it is a folder that is not empty\n");
  EXPECT_EQ(read_file(file), writer.record);
  EXPECT_EQ(read_file(temp / "kept"), "someone's");

  fs::remove_all(temp);  // once it is moved away, writing works again
  ASSERT_TRUE(writer.write(dir));
  EXPECT_EQ(read_file(file), writer.text);
}

INSTANTIATE_TEST_SUITE_P(EachFile, BlockedTemporaryFile,
                         ::testing::ValuesIn(testkit::state_file_writers()),
                         testkit::test_name_of);

}  // namespace
}  // namespace tarnix::storage
