/*
 * Implements the benchmark's two X connections, each opened on $DISPLAY and closed on destruction.
 * XTestHands sends fake key presses and releases, flushing each without waiting for the server,
 * and tracks held keys so its destructor lets them go. GrabbingClient grabs one key with modifiers
 * on the root window, then reads its own connection until the wanted press or release arrives or
 * the patience runs out.
 */
#include "x_clients.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <stdexcept>

namespace tarnix::shortcuts::bench {
namespace {

Display* open_display() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) throw std::runtime_error("cannot open $DISPLAY");
  return display;
}

}  // namespace

XTestHands::XTestHands() : display_(open_display()) {}

XTestHands::~XTestHands() {
  // Iterates over a copy, because release erases from held_.
  for (unsigned key : std::set(held_)) release(key);
  XSync(display_, False);
  XCloseDisplay(display_);
}

void XTestHands::press(unsigned key) {
  XTestFakeKeyEvent(display_, key, True, CurrentTime);
  XFlush(display_);
  held_.insert(key);
}

void XTestHands::release(unsigned key) {
  XTestFakeKeyEvent(display_, key, False, CurrentTime);
  XFlush(display_);
  held_.erase(key);
}

void XTestHands::sync() { XSync(display_, False); }

GrabbingClient::GrabbingClient(unsigned key, unsigned modifiers) : display_(open_display()) {
  XGrabKey(display_, static_cast<int>(key), modifiers, DefaultRootWindow(display_), False,
           GrabModeAsync, GrabModeAsync);
  // The sync makes the grab active on the server before the constructor returns, so a press sent
  // right afterwards reaches this client.
  XSync(display_, False);
}

GrabbingClient::~GrabbingClient() { XCloseDisplay(display_); }

bool GrabbingClient::next(bool press, std::chrono::milliseconds patience) {
  const int wanted = press ? KeyPress : KeyRelease;
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // Drains the queued events first, dropping any of another type.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == wanted) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Sleeps on the connection's socket for at most the time left, so that XPending sees what
    // arrived.
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
}

}  // namespace tarnix::shortcuts::bench
