/*
 * Takes and drops passive grabs of one key on the root window, once per lock state, through GDK's
 * X error trap so that a refused grab becomes a false answer instead of an X error.
 */
#include "shell/gtk/x11_key_grab.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace tarnix::shell::gtk {

std::vector<unsigned> x_lock_variants(Display* display) {
  // Bits that are also combination modifiers are masked off, so a lock variant never adds Shift,
  // Control, Alt or Super; when nothing else remains, only the Caps Lock states are grabbed.
  const unsigned num_lock = XkbKeysymToModifiers(display, XK_Num_Lock) & ~kComboModifierMask;
  if (num_lock == 0) return {0, LockMask};
  return {0, LockMask, num_lock, LockMask | num_lock};
}

bool x_grab_key(Display* display, ::Window root, KeyCode code, unsigned mods,
                const std::vector<unsigned>& locks) {
  GdkDisplay* gdk = gdk_x11_lookup_xdisplay(display);
  gdk_x11_display_error_trap_push(gdk);
  for (unsigned lock : locks) {
    XGrabKey(display, code, mods | lock, root, False, GrabModeAsync, GrabModeAsync);
  }
  // The sync makes the server answer every grab before the trap is popped, so an error from any
  // one of them is counted.
  XSync(display, False);
  if (gdk_x11_display_error_trap_pop(gdk) == 0) return true;
  // Drops the grabs that did succeed, so a combination is held in all lock states or in none.
  x_ungrab_key(display, root, code, mods, locks);
  return false;
}

void x_ungrab_key(Display* display, ::Window root, KeyCode code, unsigned mods,
                  const std::vector<unsigned>& locks) {
  GdkDisplay* gdk = gdk_x11_lookup_xdisplay(display);
  gdk_x11_display_error_trap_push(gdk);
  for (unsigned lock : locks) XUngrabKey(display, code, mods | lock, root);
  XSync(display, False);
  gdk_x11_display_error_trap_pop_ignored(gdk);
}

}  // namespace tarnix::shell::gtk
