#pragma once

// Escape for windows that never take the keyboard focus: while held, Escape pressed with no
// other modifier comes to us, whichever application has the focus; at every other time it
// goes where it always goes.

#include <functional>
#include <vector>

#include <X11/Xlib.h>
#include <gdk/gdk.h>

namespace tarnix::shell::gtk {

class EscapeGrab {
 public:
  // `on_press` runs on the main thread, once for each press (auto-repeat adds none).
  explicit EscapeGrab(std::function<void()> on_press);
  ~EscapeGrab();
  EscapeGrab(const EscapeGrab&) = delete;
  EscapeGrab& operator=(const EscapeGrab&) = delete;

  // Takes or lets go of the grab. Where another client holds Escape the grab is not taken,
  // and Escape stays theirs.
  void hold(bool wanted);
  bool held() const { return held_; }

 private:
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self);

  std::function<void()> on_press_;
  Display* display_ = nullptr;
  ::Window root_ = 0;
  KeyCode code_ = 0;
  std::vector<unsigned> locks_;
  bool held_ = false;
  bool down_ = false;  // a press seen and its release not yet
};

}  // namespace tarnix::shell::gtk
