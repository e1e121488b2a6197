#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "lib/reap_children.h"

namespace tarnix::lib {
namespace {

// A reaped child is gone from /proc; one that ended unwaited stays there as a zombie.
bool reaped(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

bool reaped_within_seconds(pid_t pid, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!reaped(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A child that ends when the returned descriptor is closed.
pid_t child_until_closed(int& write_end) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[1]);
    char byte;
    (void)::read(fds[0], &byte, 1);
    ::_exit(0);
  }
  ::close(fds[0]);
  write_end = fds[1];
  return pid;
}

TEST(InheritedChildren, EachIsWaitedForWhenItEndsWithoutHoldingTheCaller) {
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  int still_running = -1;
  const pid_t running = child_until_closed(still_running);
  ASSERT_GT(ended, 0);
  ASSERT_GT(running, 0);

  wait_for_inherited_children();  // returns while one of them still runs

  EXPECT_TRUE(reaped_within_seconds(ended, 10));
  EXPECT_FALSE(reaped(running));
  ::close(still_running);
  EXPECT_TRUE(reaped_within_seconds(running, 10));
}

TEST(ReapChildren, AChildThatIgnoresTheRequestToEndIsKilledAndWaitedFor) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t stubborn = ::fork();
  if (stubborn == 0) {
    ::signal(SIGTERM, SIG_IGN);
    ::close(ready[0]);
    (void)::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  ASSERT_GT(stubborn, 0);
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // SIGTERM is ignored from here on

  reap_children(std::chrono::milliseconds(1000));

  EXPECT_TRUE(reaped(stubborn));
}

}  // namespace
}  // namespace tarnix::lib
