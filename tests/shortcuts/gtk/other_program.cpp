#include "other_program.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <thread>

namespace tarnix::shortcuts::testing {
namespace {

// X reports a refused grab asynchronously, through the error handler.
bool g_refused = false;

int note_error(Display*, XErrorEvent* error) {
  if (error->error_code == BadAccess) g_refused = true;
  return 0;
}

}  // namespace

OtherProgram::OtherProgram() : display_(XOpenDisplay(nullptr)) {}

OtherProgram::~OtherProgram() {
  if (display_) XCloseDisplay(display_);
}

bool OtherProgram::grab(unsigned x_key_code, unsigned modifiers) {
  if (!display_) return false;
  XSync(display_, False);
  g_refused = false;
  XErrorHandler previous = XSetErrorHandler(note_error);
  for (unsigned lock :
       {0u, unsigned{LockMask}, unsigned{Mod2Mask}, unsigned{LockMask | Mod2Mask}}) {
    XGrabKey(display_, static_cast<int>(x_key_code), modifiers | lock, DefaultRootWindow(display_),
             False, GrabModeAsync, GrabModeAsync);
  }
  XSync(display_, False);
  XSetErrorHandler(previous);
  return !g_refused;
}

bool OtherProgram::key_pressed(std::chrono::milliseconds patience) {
  if (!display_) return false;
  const auto until = std::chrono::steady_clock::now() + patience;
  do {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

OwnKeyboardGrab::OwnKeyboardGrab() {
  Display* display = gdk_x11_get_default_xdisplay();
  window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XMapWindow(display, window_);
  XSync(display, False);
  taken_ = XGrabKeyboard(display, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
           GrabSuccess;
  XSync(display, False);
}

OwnKeyboardGrab::~OwnKeyboardGrab() {
  Display* display = gdk_x11_get_default_xdisplay();
  XUngrabKeyboard(display, CurrentTime);
  XDestroyWindow(display, window_);
  XSync(display, False);
}

}  // namespace tarnix::shortcuts::testing
