#include "shell/gtk/escape_grab.h"

#include <X11/XKBlib.h>
#include <gdk/gdkx.h>

#include "shell/gtk/x11_key_grab.h"
#include "shell/gtk/x11_key_names.h"

namespace tarnix::shell::gtk {

EscapeGrab::EscapeGrab(std::function<void()> on_press) : on_press_(std::move(on_press)) {
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return;
  Display* display = gdk_x11_display_get_xdisplay(gdk);
  const std::optional<unsigned> code = x_key_code_at(display, "Escape");
  if (!code) return;
  display_ = display;
  root_ = gdk_x11_get_default_root_xwindow();
  code_ = static_cast<KeyCode>(*code);
  // Auto-repeat then sends presses alone, without a release between them.
  XkbSetDetectableAutoRepeat(display_, True, nullptr);
  gdk_window_add_filter(nullptr, &EscapeGrab::filter, this);
}

EscapeGrab::~EscapeGrab() {
  if (!display_) return;
  hold(false);
  gdk_window_remove_filter(nullptr, &EscapeGrab::filter, this);
}

void EscapeGrab::hold(bool wanted) {
  if (!display_ || wanted == held_) return;
  if (wanted) {
    locks_ = x_lock_variants(display_);  // Num Lock's modifier may have moved since
    held_ = x_grab_key(display_, root_, code_, 0, locks_);
  } else {
    x_ungrab_key(display_, root_, code_, 0, locks_);
    held_ = false;
  }
}

GdkFilterReturn EscapeGrab::filter(GdkXEvent* native, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<EscapeGrab*>(self_ptr);
  const XEvent* event = static_cast<const XEvent*>(native);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const XKeyEvent& key = event->xkey;
  // Only a grab of ours reports a key on the root window.
  if (key.window != self->root_ || key.keycode != self->code_) return GDK_FILTER_CONTINUE;
  if (event->type == KeyRelease) {
    self->down_ = false;
    return GDK_FILTER_REMOVE;
  }
  if ((key.state & kComboModifierMask) != 0) return GDK_FILTER_CONTINUE;
  if (self->down_) return GDK_FILTER_REMOVE;  // auto-repeat
  self->down_ = true;
  // A press the server queued before the grab was let go comes all the same.
  if (!self->held_) return GDK_FILTER_REMOVE;
  std::function<void()> on_press = self->on_press_;  // it may let go of the grab
  on_press();
  return GDK_FILTER_REMOVE;
}

}  // namespace tarnix::shell::gtk
