#include "shell/gtk/session_instance_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

namespace tarnix::shell::gtk {
namespace {

namespace fs = std::filesystem;

// A socket beside a lock in a folder of its own; knocks run on other threads while the main
// loop serves the door, as in the running program.
class InstanceSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/instance-socket-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    path_ = folder_ + "/app.socket";
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::unique_ptr<InstanceSocket> listen() {
    return InstanceSocket::listen(path_, [this](const std::string& id) { knocks_.push_back(id); });
  }
  // Serves the main loop until `knock` (on a thread of its own) has its answer.
  bool knock(const std::string& startup_id) {
    auto answer = std::async(std::launch::async,
                             [&] { return knock_on_instance(path_, startup_id); });
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return answer.get();
  }
  int connect_raw() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }

  std::string folder_, path_;
  std::vector<std::string> knocks_;
};

TEST_F(InstanceSocketTest, AKnockReachesTheListenerWithItsStartupId) {
  auto door = listen();
  ASSERT_TRUE(door);
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(knock("launcher-42_TIME1234"));
  EXPECT_TRUE(knock(""));
  EXPECT_EQ(knocks_, (std::vector<std::string>{"launcher-42_TIME1234", ""}));
  door.reset();
  EXPECT_FALSE(fs::exists(path_)) << "the door's file stays after it closed";
  EXPECT_FALSE(knock("x")) << "a knock with nobody listening";
}

TEST_F(InstanceSocketTest, AFileLeftByAnInstanceThatEndedIsReplaced) {
  // What a SIGKILL leaves: the socket's file, with nothing listening behind it.
  const int ended = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path_.c_str());
  ASSERT_EQ(bind(ended, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(ended);
  EXPECT_FALSE(knock("x"));
  auto door = listen();
  ASSERT_TRUE(door);
  EXPECT_TRUE(knock("x"));
}

TEST_F(InstanceSocketTest, SilentAndFloodingCallersAreDroppedAndOthersServed) {
  auto door = listen();
  ASSERT_TRUE(door);
  const int silent = connect_raw();
  const int flooding = connect_raw();
  const std::string flood(4096, 'a');
  ASSERT_EQ(send(flooding, flood.data(), flood.size(), MSG_NOSIGNAL), static_cast<ssize_t>(flood.size()));
  EXPECT_TRUE(knock("after them"));
  EXPECT_EQ(knocks_, (std::vector<std::string>{"after them"}));
  // Both are let go: the flooding one at once, the silent one within the bound.
  char byte;
  auto closed = [&](int fd) {
    auto read = std::async(std::launch::async, [&] { return recv(fd, &byte, 1, 0); });
    while (read.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return read.get() <= 0;  // an end, or a reset for the unread flood
  };
  EXPECT_TRUE(closed(flooding));
  EXPECT_TRUE(closed(silent));
  close(silent);
  close(flooding);
  EXPECT_EQ(knocks_.size(), 1u);
}

// The file's mode keeps another user out; past it (a folder and file opened to all), the
// peer's credentials still do.
TEST_F(InstanceSocketTest, AnotherUserIsTurnedAwayEvenPastTheFileMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to knock as another user";
  auto door = listen();
  ASSERT_TRUE(door);
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(path_.c_str(), 0777), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    // Our own knock would not even speak to another user's door: this one does.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
    if (send(fd, "intruder\n", 9, MSG_NOSIGNAL) != 9) _exit(4);
    char answer[3];
    _exit(recv(fd, answer, sizeof answer, MSG_WAITALL) == 3 ? 1 : 0);
  }
  int status = -1;
  while (waitpid(child, &status, WNOHANG) == 0) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(knocks_.empty());
  EXPECT_TRUE(knock("owner"));
}

}  // namespace
}  // namespace tarnix::shell::gtk
