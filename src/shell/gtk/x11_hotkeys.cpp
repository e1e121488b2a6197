// System-wide hotkeys on X11: each combination is grabbed on the root window (once per
// Caps Lock and Num Lock state, so that they do not get in the way), and the key events
// of the grabs are picked out of GDK's event stream on the main thread. A release is
// matched by its key code alone, since the modifiers may already be up when it comes, and
// the presses auto-repeat sends while a key is held are swallowed.
// The key is found by its physical position, so a hotkey stays on its key in any layout.

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "shell/gtk/gtk_parts.h"
#include "shell/gtk/x11_key_grab.h"
#include "shell/gtk/x11_key_names.h"

namespace tarnix::shell::gtk {
namespace {

unsigned x_modifiers(std::uint32_t modifiers) {
  unsigned mask = 0;
  if (modifiers & Shortcut::kShift) mask |= ShiftMask;
  if (modifiers & Shortcut::kControl) mask |= ControlMask;
  if (modifiers & Shortcut::kAlt) mask |= Mod1Mask;
  if (modifiers & Shortcut::kSuper) mask |= Mod4Mask;
  return mask;
}

// "Control+Alt+T" for {KeyT, Control|Alt}: the combination as people write it.
std::string readable(const Shortcut& shortcut) {
  std::string text;
  if (shortcut.modifiers & Shortcut::kControl) text += "Control+";
  if (shortcut.modifiers & Shortcut::kAlt) text += "Alt+";
  if (shortcut.modifiers & Shortcut::kShift) text += "Shift+";
  if (shortcut.modifiers & Shortcut::kSuper) text += "Super+";
  std::string_view key = shortcut.code;
  for (std::string_view prefix : {"Key", "Digit"}) {
    if (key.starts_with(prefix) && key.size() > prefix.size()) key.remove_prefix(prefix.size());
  }
  return text + std::string(key);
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
    if (!xkb_key_name(shortcut.code)) return unexpected("unknown key " + shortcut.code);
    const std::optional<unsigned> code = x_key_code_at(display_, shortcut.code);
    if (!code) return unexpected("no key for " + shortcut.code + " on this keyboard");
    if (is_registered(shortcut)) return unexpected(std::string("hotkey already registered"));
    Grab grab{shortcut, std::move(handler), static_cast<KeyCode>(*code),
              x_modifiers(shortcut.modifiers), x_lock_variants(display_)};
    if (!paused_ && !take(grab)) {
      return unexpected(std::string("hotkey already taken by another program"));
    }
    grabs_.push_back(std::move(grab));
    return Done{};
  }

  Outcome unregister_all() override {
    if (!paused_) {
      for (const Grab& g : grabs_) ungrab(g.code, g.mods, g.locks);
    }
    grabs_.clear();
    return Done{};
  }

  void set_paused(bool paused) override {
    if (!display_ || paused == paused_) return;
    paused_ = paused;
    if (paused) {
      for (const Grab& g : grabs_) ungrab(g.code, g.mods, g.locks);
    } else {
      std::erase_if(grabs_, [this](const Grab& g) { return !take(g); });
    }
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
    std::vector<unsigned> locks;  // the lock states grabbed
  };

  // A combination another program holds is said once on stderr, until it is ours again:
  // the hotkey then does nothing, and nothing else would tell why.
  bool take(const Grab& g) {
    const bool taken = x_grab_key(display_, root_, g.code, g.mods, g.locks);
    const std::string name = readable(g.shortcut);
    if (taken) {
      held_elsewhere_.erase(name);
    } else if (held_elsewhere_.insert(name).second) {
      std::fprintf(stderr, "tarnix: %s is held by another program; its hotkey does nothing\n",
                   name.c_str());
    }
    return taken;
  }

  void ungrab(KeyCode code, unsigned mods, const std::vector<unsigned>& locks) {
    x_ungrab_key(display_, root_, code, mods, locks);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<X11Hotkeys*>(self_ptr);
    const XEvent* event = static_cast<const XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    const auto code = static_cast<KeyCode>(key.keycode);
    auto held = self->held_.find(code);
    if (key.window != self->root_) {
      // A keyboard grab of our own (a menu) took the release of a held hotkey: it is up all
      // the same, and its next press is a press.
      if (event->type == KeyRelease && held != self->held_.end()) self->release(held);
      return GDK_FILTER_CONTINUE;
    }
    if (event->type == KeyPress) {
      // Auto-repeat sends more presses, and no release between them: the key is still the
      // one press, whatever the modifiers are by now.
      if (held != self->held_.end()) return GDK_FILTER_REMOVE;
      const Grab* grab =
          self->find(code, [&](const Grab& g) { return (key.state & kComboModifierMask) == g.mods; });
      if (!grab) return GDK_FILTER_CONTINUE;
      self->held_.emplace(code, grab->shortcut);
      call(*grab, KeyState::Pressed);
      return GDK_FILTER_REMOVE;
    }
    if (held == self->held_.end()) return GDK_FILTER_CONTINUE;
    self->release(held);
    return GDK_FILTER_REMOVE;
  }

  void release(std::map<KeyCode, Shortcut>::iterator held) {
    const KeyCode code = held->first;
    const Shortcut pressed = held->second;
    held_.erase(held);
    if (const Grab* grab = find(code, [&](const Grab& g) { return g.shortcut == pressed; })) {
      call(*grab, KeyState::Released);
    }
  }

  template <class Match>
  const Grab* find(KeyCode code, Match match) const {
    for (const Grab& g : grabs_) {
      if (g.code == code && match(g)) return &g;
    }
    return nullptr;
  }

  // Handlers may change the registrations, so the grab may be gone once one runs.
  static void call(const Grab& grab, KeyState state) {
    Handler handler = grab.handler;
    Shortcut shortcut = grab.shortcut;
    handler(shortcut, state);
  }

  Display* display_ = nullptr;
  ::Window root_ = 0;
  std::vector<Grab> grabs_;  // registered; grabbed unless paused
  bool paused_ = false;
  // The keys pressed as a grab and not yet released, with the combination they went down
  // as; kept across registrations, so that a held key's repeats stay one press.
  std::map<KeyCode, Shortcut> held_;
  std::set<std::string> held_elsewhere_;  // said on stderr already
};

}  // namespace

std::unique_ptr<GlobalHotkeys> make_global_hotkeys() { return std::make_unique<X11Hotkeys>(); }

}  // namespace tarnix::shell::gtk
