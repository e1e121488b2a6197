/*
 * Lets a later start reach the running instance over a Unix socket and ask it to come forward.
 * listen binds the socket, limits the file to its owner and watches it on the main loop.
 * accept_callers turns each connection from the same user into a Caller with a read watch and a
 * timeout. read_caller gathers one line, answers "ok", drops the caller and only then hands the id
 * to on_knock. knock_on_instance is the later start's side: it connects, checks the peer, sends
 * its line and waits for the three-byte answer within kBusAnswerBound.
 */
#include "shell/gtk/session_instance_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <glib-unix.h>
#include <glib.h>

#include "shell/gtk/session_bus.h"

namespace tarnix::shell::gtk {
namespace {

// Connections beyond eight waiting callers are closed unread.
constexpr std::size_t kMostCallers = 8;
// A caller whose buffer passes 512 bytes with no newline in it is dropped unanswered.
constexpr std::size_t kLongestLine = 512;
constexpr std::string_view kAnswer = "ok\n";

// Fails on an empty path or one whose terminating NUL would not fit in sun_path.
bool address_of(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Another local user must neither come in nor be let in.
bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         size == sizeof credentials && credentials.uid == geteuid();
}

}  // namespace

// Until its line came or the bound passed.
struct InstanceSocket::Caller {
  InstanceSocket* owner = nullptr;
  int fd = -1;
  std::string line;
  unsigned watch = 0;
  unsigned timeout = 0;
};

namespace {

gboolean read_caller(int, GIOCondition, gpointer data);

gboolean caller_too_slow(gpointer data) {
  auto* caller = static_cast<InstanceSocket::Caller*>(data);
  // Zeroed so that drop does not remove the source that returning G_SOURCE_REMOVE already ends.
  caller->timeout = 0;
  caller->owner->drop(caller);
  return G_SOURCE_REMOVE;
}

}  // namespace

std::unique_ptr<InstanceSocket> InstanceSocket::listen(
    const std::string& path, std::function<void(const std::string&)> on_knock) {
  sockaddr_un address;
  if (!address_of(path, address)) return nullptr;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  // bind fails on an existing path, so a socket file left by an ended instance is removed first.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return nullptr;
  }
  // Nobody can connect before listen(): by then the file is the owner's alone.
  if (chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, 8) != 0) {
    close(fd);
    unlink(path.c_str());
    return nullptr;
  }
  std::unique_ptr<InstanceSocket> door(new InstanceSocket);
  door->path_ = path;
  door->fd_ = fd;
  door->on_knock_ = std::move(on_knock);
  door->watch_ = g_unix_fd_add(
      fd, G_IO_IN,
      [](int, GIOCondition, gpointer self) -> gboolean {
        static_cast<InstanceSocket*>(self)->accept_callers();
        return G_SOURCE_CONTINUE;
      },
      door.get());
  return door;
}

InstanceSocket::~InstanceSocket() {
  while (!callers_.empty()) drop(callers_.back().get());
  if (watch_) g_source_remove(watch_);
  close(fd_);
  unlink(path_.c_str());
}

void InstanceSocket::accept_callers() {
  for (;;) {
    // The listening socket is non-blocking: accepting until it fails takes every pending
    // connection on one wakeup.
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (!peer_is_this_user(fd) || callers_.size() >= kMostCallers) {
      close(fd);
      continue;
    }
    auto caller = std::make_unique<Caller>();
    caller->owner = this;
    caller->fd = fd;
    caller->watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                  &read_caller, caller.get());
    // Each caller gets the same bound that knock_on_instance waits for its answer.
    caller->timeout =
        g_timeout_add(static_cast<guint>(kBusAnswerBound.count()), &caller_too_slow, caller.get());
    callers_.push_back(std::move(caller));
  }
}

void InstanceSocket::drop(Caller* caller) {
  if (caller->watch) g_source_remove(caller->watch);
  if (caller->timeout) g_source_remove(caller->timeout);
  close(caller->fd);
  // Erasing destroys the Caller, so the pointer is dangling after this.
  std::erase_if(callers_, [caller](const auto& c) { return c.get() == caller; });
}

namespace {

gboolean read_caller(int, GIOCondition, gpointer data) {
  auto* caller = static_cast<InstanceSocket::Caller*>(data);
  char buffer[256];
  for (;;) {
    const ssize_t n = recv(caller->fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    if (n > 0) caller->line.append(buffer, static_cast<std::size_t>(n));
    const std::size_t end = caller->line.find('\n');
    // Keeps reading while data arrives and the line is neither complete nor over 512 bytes.
    if (n > 0 && end == std::string::npos && caller->line.size() <= kLongestLine) continue;
    // The line is complete, too long, or the caller left without one.
    caller->watch = 0;
    // Saved because drop destroys the caller.
    InstanceSocket* owner = caller->owner;
    // Covers a caller that closed without a newline and a line longer than 512 bytes.
    if (end == std::string::npos || end > kLongestLine) {
      owner->drop(caller);
      return G_SOURCE_REMOVE;
    }
    const std::string startup_id = caller->line.substr(0, end);
    (void)send(caller->fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // The caller is dropped before the handler runs, so the Caller is never touched after
    // on_knock.
    owner->drop(caller);
    owner->knocked(startup_id);
    return G_SOURCE_REMOVE;
  }
}

}  // namespace

void InstanceSocket::knocked(const std::string& startup_id) {
  // A copy keeps the handler alive even if running it destroys this InstanceSocket.
  std::function<void(const std::string&)> handler = on_knock_;
  handler(startup_id);
}

bool knock_on_instance(const std::string& path, const std::string& startup_id) {
  sockaddr_un address;
  if (!address_of(path, address)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Split into seconds and microseconds for timeval; a bound of 2.5 s becomes 2 s and 500000 µs.
  const auto bound = std::chrono::duration_cast<std::chrono::microseconds>(kBusAnswerBound);
  const timeval patience{static_cast<time_t>(bound.count() / 1000000),
                         static_cast<suseconds_t>(bound.count() % 1000000)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  // An id containing a newline, or 512 bytes or longer, is sent as an empty line, which the
  // listener accepts.
  std::string line =
      startup_id.find('\n') == std::string::npos && startup_id.size() < kLongestLine ? startup_id
                                                                                      : "";
  line += '\n';
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      peer_is_this_user(fd) &&
      send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
    // The answer is three bytes, waited for at most the bound.
    char buffer[kAnswer.size()];
    // MSG_WAITALL waits for all three bytes or the receive timeout; a short read fails the
    // comparison below.
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_WAITALL);
    if (n > 0) answer.assign(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return answer == kAnswer;
}

}  // namespace tarnix::shell::gtk
