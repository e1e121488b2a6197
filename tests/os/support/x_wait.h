#pragma once

// Waiting for an X event with Xlib, for the test clients that speak the selection protocol.

#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>

namespace tarnix::testing {

// The next event of `type` for `window`, or false after five seconds.
inline bool wait_for_event(Display* display, Window window, int type, XEvent& event) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (XCheckTypedWindowEvent(display, window, type, &event)) return true;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, 50);
  }
  return false;
}

}  // namespace tarnix::testing
