/*
 * Opens a second X connection and grabs Alt+F5 on the root window, so the hotkey tests meet a
 * combination another client holds.
 */
#include "other_client.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tarnix::shell {

OtherClient::OtherClient() : display_(XOpenDisplay(nullptr)) {
  auto* d = static_cast<Display*>(display_);
  if (!d) return;
  XGrabKey(d, XKeysymToKeycode(d, XK_F5), Mod1Mask, DefaultRootWindow(d), False, GrabModeAsync,
           GrabModeAsync);
  // XSync makes the grab reach the server before the constructor returns.
  XSync(d, False);
}

OtherClient::~OtherClient() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace tarnix::shell
