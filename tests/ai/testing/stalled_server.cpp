/*
 * A loopback listener on a free port whose thread polls two things: the listener for new
 * connections and a pipe that signals stop. Each accepted socket is kept open in connections_ and
 * never read. The destructor writes one byte to the pipe to wake the poll, joins the thread, and
 * only then closes the connections. connections_ is touched only by the serve thread until that
 * join; accepted_ is atomic because wait_for_connections reads it from another thread.
 */
#include "ai/testing/stalled_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "base/check.h"

namespace tarnix::testing {

StalledServer::StalledServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  TARNIX_CHECK(listener_ >= 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  TARNIX_CHECK(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
  TARNIX_CHECK(::listen(listener_, 128) == 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The pipe lets the destructor wake a poll that would otherwise block forever.
  TARNIX_CHECK(::pipe2(stop_, O_CLOEXEC) == 0);
  thread_ = std::thread([this] { serve(); });
}

StalledServer::~StalledServer() {
  (void)::write(stop_[1], "x", 1);
  thread_.join();
  for (int fd : connections_) ::close(fd);
  for (int fd : {listener_, stop_[0], stop_[1]}) ::close(fd);
}

void StalledServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // A failed poll, such as one interrupted by a signal, is simply retried.
    if (::poll(fds, 2, -1) < 0) continue;
    // Stop is checked before accept, so a connection still pending at stop is not taken.
    if (fds[1].revents) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connections_.push_back(fd);  // held open, never read, never answered
    ++accepted_;
  }
}

bool StalledServer::wait_for_connections(int count) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // Polls every 2 ms for up to a minute.
  while (accepted_ < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tarnix::testing
