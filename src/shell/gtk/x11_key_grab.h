#pragma once

// Passive grabs of one key on the root window of an X display. A grab is taken once for
// every Caps Lock and Num Lock state, so that a lock that is on does not let the key pass.

#include <vector>

#include <X11/Xlib.h>

namespace tarnix::shell::gtk {

// Shift, Control, Alt and Super: the modifiers a combination is made of.
inline constexpr unsigned kComboModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Every combination of Caps Lock and Num Lock (whichever modifier Num Lock is on).
std::vector<unsigned> x_lock_variants(Display* display);

// Grabs `code` with `mods` in every state of `locks`; when another client holds any of them,
// none is kept and the answer is false.
bool x_grab_key(Display* display, ::Window root, KeyCode code, unsigned mods,
                const std::vector<unsigned>& locks);
void x_ungrab_key(Display* display, ::Window root, KeyCode code, unsigned mods,
                  const std::vector<unsigned>& locks);

}  // namespace tarnix::shell::gtk
