// System-wide hotkeys on X11: each combination is grabbed on the root window (once per
// Caps Lock and Num Lock state, so that they do not get in the way), and the key events
// of the grabs are picked out of GDK's event stream on the main thread. A release is
// matched by its key code alone, since the modifiers may already be up when it comes.

#include <algorithm>
#include <map>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "shell/gtk/gtk_parts.h"

namespace tarnix::shell::gtk {
namespace {

const std::map<std::string, KeySym, std::less<>>& named_keys() {
  static const std::map<std::string, KeySym, std::less<>> keys = [] {
    std::map<std::string, KeySym, std::less<>> k = {
        {"Space", XK_space},
        {"Enter", XK_Return},
        {"Tab", XK_Tab},
        {"Escape", XK_Escape},
        {"Backspace", XK_BackSpace},
        {"Delete", XK_Delete},
        {"Insert", XK_Insert},
        {"Home", XK_Home},
        {"End", XK_End},
        {"PageUp", XK_Prior},
        {"PageDown", XK_Next},
        {"ArrowUp", XK_Up},
        {"ArrowDown", XK_Down},
        {"ArrowLeft", XK_Left},
        {"ArrowRight", XK_Right},
        {"Minus", XK_minus},
        {"Equal", XK_equal},
        {"BracketLeft", XK_bracketleft},
        {"BracketRight", XK_bracketright},
        {"Backslash", XK_backslash},
        {"Semicolon", XK_semicolon},
        {"Quote", XK_apostrophe},
        {"Backquote", XK_grave},
        {"Comma", XK_comma},
        {"Period", XK_period},
        {"Slash", XK_slash},
        {"IntlBackslash", XK_less},
        {"CapsLock", XK_Caps_Lock},
        {"PrintScreen", XK_Print},
        {"ScrollLock", XK_Scroll_Lock},
        {"Pause", XK_Pause},
        {"ContextMenu", XK_Menu},
        {"NumpadAdd", XK_KP_Add},
        {"NumpadSubtract", XK_KP_Subtract},
        {"NumpadMultiply", XK_KP_Multiply},
        {"NumpadDivide", XK_KP_Divide},
        {"NumpadDecimal", XK_KP_Decimal},
        {"NumpadEnter", XK_KP_Enter},
        {"NumpadEqual", XK_KP_Equal},
    };
    for (char c = 'A'; c <= 'Z'; ++c) k[std::string("Key") + c] = XK_a + (c - 'A');
    for (int d = 0; d <= 9; ++d) {
      k["Digit" + std::to_string(d)] = XK_0 + d;
      k["Numpad" + std::to_string(d)] = XK_KP_0 + d;
    }
    for (int f = 1; f <= 24; ++f) k["F" + std::to_string(f)] = XK_F1 + (f - 1);
    return k;
  }();
  return keys;
}

constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

unsigned x_modifiers(std::uint32_t modifiers) {
  unsigned mask = 0;
  if (modifiers & Shortcut::kShift) mask |= ShiftMask;
  if (modifiers & Shortcut::kControl) mask |= ControlMask;
  if (modifiers & Shortcut::kAlt) mask |= Mod1Mask;
  if (modifiers & Shortcut::kSuper) mask |= Mod4Mask;
  return mask;
}

class X11Hotkeys : public GlobalHotkeys {
 public:
  X11Hotkeys() {
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
      display_ = gdk_x11_get_default_xdisplay();
      root_ = gdk_x11_get_default_root_xwindow();
      XkbSetDetectableAutoRepeat(display_, True, nullptr);
      gdk_window_add_filter(nullptr, &X11Hotkeys::filter, this);
    }
  }
  ~X11Hotkeys() override {
    if (!display_) return;
    gdk_window_remove_filter(nullptr, &X11Hotkeys::filter, this);
    unregister_all();
  }

  Outcome register_shortcut(const Shortcut& shortcut, Handler handler) override {
    if (!display_) return unexpected(std::string("global hotkeys need an X11 display"));
    auto key = named_keys().find(shortcut.code);
    if (key == named_keys().end()) return unexpected("unknown key " + shortcut.code);
    const KeyCode code = XKeysymToKeycode(display_, key->second);
    if (code == 0) return unexpected("no key for " + shortcut.code + " on this keyboard");
    if (is_registered(shortcut)) return unexpected(std::string("hotkey already registered"));
    const unsigned mods = x_modifiers(shortcut.modifiers);
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    for (unsigned lock : kLockVariants) {
      XGrabKey(display_, code, mods | lock, root_, False, GrabModeAsync, GrabModeAsync);
    }
    XSync(display_, False);
    if (gdk_x11_display_error_trap_pop(gdk) != 0) {
      ungrab(code, mods);
      return unexpected(std::string("hotkey already taken by another program"));
    }
    grabs_.push_back({shortcut, std::move(handler), code, mods, false});
    return Done{};
  }

  Outcome unregister_all() override {
    for (const Grab& g : grabs_) ungrab(g.code, g.mods);
    grabs_.clear();
    return Done{};
  }

  bool is_registered(const Shortcut& shortcut) override {
    return std::any_of(grabs_.begin(), grabs_.end(),
                       [&](const Grab& g) { return g.shortcut == shortcut; });
  }

 private:
  struct Grab {
    Shortcut shortcut;
    Handler handler;
    KeyCode code;
    unsigned mods;
    bool down;
  };

  void ungrab(KeyCode code, unsigned mods) {
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    for (unsigned lock : kLockVariants) XUngrabKey(display_, code, mods | lock, root_);
    XSync(display_, False);
    gdk_x11_display_error_trap_pop_ignored(gdk);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<X11Hotkeys*>(self_ptr);
    const XEvent* event = static_cast<const XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    if (key.window != self->root_) return GDK_FILTER_CONTINUE;
    // Handlers may change the registrations; find the grab, then call a copy.
    for (Grab& g : self->grabs_) {
      if (g.code != key.keycode) continue;
      if (event->type == KeyPress && (key.state & kModifierMask) == g.mods) {
        g.down = true;
        Handler handler = g.handler;
        Shortcut shortcut = g.shortcut;
        handler(shortcut, KeyState::Pressed);
        return GDK_FILTER_REMOVE;
      }
      if (event->type == KeyRelease && g.down) {
        g.down = false;
        Handler handler = g.handler;
        Shortcut shortcut = g.shortcut;
        handler(shortcut, KeyState::Released);
        return GDK_FILTER_REMOVE;
      }
    }
    return GDK_FILTER_CONTINUE;
  }

  Display* display_ = nullptr;
  ::Window root_ = 0;
  std::vector<Grab> grabs_;
};

}  // namespace

std::unique_ptr<GlobalHotkeys> make_global_hotkeys() { return std::make_unique<X11Hotkeys>(); }

}  // namespace tarnix::shell::gtk
