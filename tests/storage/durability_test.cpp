// Whatever happens to the writers, history.json is always one complete version.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "storage/state_files.h"
#include "storage/testing/history_versions.h"
#include "storage/testing/temp_home.h"

extern char** environ;

namespace tarnix::storage {
namespace {

using testkit::history_version;
using testkit::version_of;

// The version in the file, or nothing when it is not one complete version.
std::optional<std::uint64_t> version_on_disk(const fs::path& file) {
  const auto entries = state::history_from_text(testkit::read_file(file));
  return entries ? version_of(*entries) : std::nullopt;
}

// Starts the writer and waits until its first version is on disk.
pid_t start_writer(const fs::path& dir) {
  int ready[2];
  EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
  const std::string dir_text = dir.string();
  char* argv[] = {const_cast<char*>(TARNIX_CRASH_WRITER), const_cast<char*>(dir_text.c_str()), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, TARNIX_CRASH_WRITER, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  char byte;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  return pid;
}

TEST(Durability, AWriterKilledAtRandomMomentsNeverLeavesATornFile) {
  testkit::TempHome home;
  const fs::path dir = home.data_dir();
  const auto seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> micros(0, 20000);
  SCOPED_TRACE("seed " + std::to_string(seed));

  for (int round = 0; round < 40; ++round) {
    const pid_t writer = start_writer(dir);
    ASSERT_GT(writer, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(micros(random)));  // a random moment
    ASSERT_EQ(::kill(writer, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;
    ASSERT_TRUE(version_on_disk(dir / kHistoryFile)) << "round " << round;
  }
}

// A save killed on its way leaves its partial temporary file; the next start removes it, and
// only it: the state file and anything else in the folder stay.
TEST(Durability, TheNextStartRemovesThePartialFileOfAKilledSave) {
  testkit::TempHome home;
  const fs::path dir = home.data_dir();
  const fs::path partial = dir / (std::string(kHistoryFile) + ".tmp");
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> micros(0, 5000);
  for (int round = 0; round < 500 && !fs::exists(partial); ++round) {
    const pid_t writer = start_writer(dir);
    ASSERT_GT(writer, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(micros(random)));
    ASSERT_EQ(::kill(writer, SIGKILL), 0);
    ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
  }
  ASSERT_TRUE(fs::exists(partial)) << "no kill landed inside a save";
  const std::optional<std::uint64_t> version = version_on_disk(dir / kHistoryFile);
  ASSERT_TRUE(version);
  testkit::write_file(dir / "notes.tmp", "the user's own");

  remove_partial_saves(dir);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(version_on_disk(dir / kHistoryFile), version);
  EXPECT_EQ(testkit::read_file(dir / "notes.tmp"), "the user's own");
}

TEST(Durability, ConcurrentWritersOfOneFileLeaveOneCompleteVersionAndNoTemporaryFile) {
  testkit::TempHome home;
  const fs::path dir = home.data_dir();
  ASSERT_TRUE(save_history_file(dir, history_version(0)));

  constexpr int kWriters = 8;
  constexpr int kWrites = 25;
  std::atomic<bool> writing = true;
  std::atomic<int> torn = 0;
  std::atomic<int> failed = 0;
  std::thread reader([&] {
    while (writing) {
      if (!version_on_disk(dir / kHistoryFile)) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 1; i <= kWrites; ++i) {
        if (!save_history_file(dir, history_version(static_cast<std::uint64_t>(w * 1000 + i)))) ++failed;
      }
    });
  }
  for (auto& t : writers) t.join();
  writing = false;
  reader.join();

  EXPECT_EQ(failed, 0);
  EXPECT_EQ(torn, 0);
  const auto last = version_on_disk(dir / kHistoryFile);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last % 1000, static_cast<std::uint64_t>(kWrites));  // some writer's last version
  EXPECT_EQ(testkit::names_in(dir), std::vector<std::string>{"history.json"});
}

}  // namespace
}  // namespace tarnix::storage
