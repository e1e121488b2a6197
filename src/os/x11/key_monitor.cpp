#include "os/x11/key_monitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

#include "os/x11/posted_keys.h"

namespace tarnix::os::x11 {
namespace {

// XF86Fn, the keysym of the kernel's KEY_FN, where a keyboard reports its Function key.
constexpr KeySym kFnKeysym = 0x10081000 + 0x1d0;

// The modifier keys by their XKB key names: a key is the one at its place on the keyboard,
// whatever the layout makes it (the right Alt key is AltGr in many layouts).
constexpr std::pair<std::string_view, KeyCode> kNamedKeys[] = {
    {"RWIN", 54}, {"LWIN", 55}, {"LFSH", 56}, {"CAPS", 57}, {"LALT", 58},
    {"LCTL", 59}, {"RTSH", 60}, {"RALT", 61}, {"RCTL", 62},
};

// The modifier keysyms by the virtual key code of the key they stand for; for the keys that
// have none of those names.
std::optional<KeyCode> modifier_code(KeySym sym) {
  switch (sym) {
    case XK_Super_R:
      return 54;
    case XK_Super_L:
      return 55;
    case XK_Shift_L:
      return 56;
    case XK_Caps_Lock:
      return 57;
    case XK_Alt_L:
    case XK_Meta_L:
      return 58;
    case XK_Control_L:
      return 59;
    case XK_Shift_R:
      return 60;
    case XK_Alt_R:
    case XK_Meta_R:
      return 61;
    case XK_Control_R:
      return 62;
    case kFnKeysym:
      return 63;
    default:
      return std::nullopt;
  }
}

EventFlags kind_flag(KeyCode code) {
  switch (code) {
    case 54:
    case 55:
      return flag::kCommand;
    case 56:
    case 60:
      return flag::kShift;
    case 57:
      return flag::kCapsLock;  // a Caps Lock key that does not lock: while it is held
    case 58:
    case 61:
      return flag::kOption;
    case 59:
    case 62:
      return flag::kControl;
    case 63:
      return kFunctionFlag;
    default:
      return 0;
  }
}

std::optional<KeyCode> named_code(std::string_view name) {
  for (auto [key_name, code] : kNamedKeys) {
    if (key_name == name) return code;
  }
  return std::nullopt;
}

std::string_view key_name(const char (&name)[XkbKeyNameLength]) {
  return {name, strnlen(name, XkbKeyNameLength)};
}

// The X keys at the named modifier places, real names and aliases alike.
std::map<unsigned, KeyCode> read_named_keys(Display* display) {
  std::map<unsigned, KeyCode> keys;
  XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (!keyboard) return keys;
  if (XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, keyboard) == Success &&
      keyboard->names && keyboard->names->keys) {
    std::map<std::string_view, unsigned> by_name;
    for (unsigned k = keyboard->min_key_code; k <= keyboard->max_key_code; ++k) {
      const std::string_view name = key_name(keyboard->names->keys[k].name);
      by_name.emplace(name, k);
      if (auto code = named_code(name)) keys[k] = *code;
    }
    for (int i = 0; i < keyboard->names->num_key_aliases; ++i) {
      const XkbKeyAliasRec& alias = keyboard->names->key_aliases[i];
      auto code = named_code(key_name(alias.alias));
      auto real = by_name.find(key_name(alias.real));
      if (code && real != by_name.end()) keys.emplace(real->second, *code);
    }
  }
  XkbFreeKeyboard(keyboard, 0, True);
  return keys;
}

// A modifier key as the monitor reports it.
struct ModifierKey {
  KeyCode code;
  bool locks;  // a Caps Lock that locks: judged by the lock state, not by being held
};

// Which X keys are modifier keys: the keys at the named places, and the keys whose first
// modifier keysym (lowest level first) names one.
std::map<unsigned, ModifierKey> read_modifier_keys(Display* display) {
  const std::map<unsigned, KeyCode> named = read_named_keys(display);
  int min = 0, max = 0, per_key = 0;
  XDisplayKeycodes(display, &min, &max);
  KeySym* syms = XGetKeyboardMapping(display, static_cast<::KeyCode>(min), max - min + 1, &per_key);
  std::map<unsigned, ModifierKey> keys;
  for (int k = min; k <= max; ++k) {
    std::optional<KeyCode> by_sym;
    bool locks = false;
    for (int level = 0; syms && level < per_key; ++level) {
      const KeySym sym = syms[(k - min) * per_key + level];
      if (auto code = modifier_code(sym)) {
        by_sym = code;
        locks = sym == XK_Caps_Lock;
        break;
      }
    }
    auto place = named.find(static_cast<unsigned>(k));
    const std::optional<KeyCode> code = place != named.end() ? place->second : by_sym;
    if (code) keys[static_cast<unsigned>(k)] = {*code, *code == 57 && locks};
  }
  if (syms) XFree(syms);
  return keys;
}

// Works out the modifier flags after each key event from the events themselves: the X
// state an event carries is the one before it.
class FlagTracker {
 public:
  explicit FlagTracker(std::map<unsigned, ModifierKey> keys) { remap(std::move(keys)); }
  void remap(std::map<unsigned, ModifierKey> keys) {
    keys_ = std::move(keys);
    // Without a locking Caps Lock key the lock state is some other key's doing.
    lock_counts_ =
        std::any_of(keys_.begin(), keys_.end(), [](const auto& key) { return key.second.locks; });
  }

  std::optional<FlagsChanged> event(bool press, unsigned x_key, unsigned state_before) {
    auto it = keys_.find(x_key);
    if (it == keys_.end()) return std::nullopt;
    const KeyCode code = it->second.code;
    bool locked = lock_counts_ && (state_before & LockMask) != 0;
    if (it->second.locks) {
      // The lock goes on at the press that finds it off, and off at the release of the
      // press that found it on.
      if (press) {
        unlock_at_release_ = locked;
        locked = true;
      } else {
        locked = !unlock_at_release_;
        unlock_at_release_ = false;
      }
    } else if (press) {
      down_[x_key] = code;
    } else {
      down_.erase(x_key);
    }
    EventFlags flags = locked ? flag::kCapsLock : 0;
    for (const auto& [key, held] : down_) flags |= kind_flag(held);
    return FlagsChanged{code, flags};
  }

 private:
  std::map<unsigned, ModifierKey> keys_;
  std::map<unsigned, KeyCode> down_;
  bool lock_counts_ = false;
  bool unlock_at_release_ = false;
};

class RecordTap final : public KeyTap {
 public:
  RecordTap(Display* control, Display* data, XRecordContext context, int wake)
      : control_(control), data_(data), context_(context), wake_(wake) {}
  ~RecordTap() override {
    XRecordFreeContext(control_, context_);
    XCloseDisplay(data_);
    XCloseDisplay(control_);
    ::close(wake_);
  }

  void run(const std::function<void(const FlagsChanged&)>& on_event) override {
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(control_, &opcode, &xkb_event_, &error, &major, &minor)) {
      constexpr unsigned kChanges =
          XkbMapNotifyMask | XkbNewKeyboardNotifyMask | XkbNamesNotifyMask;
      XkbSelectEvents(control_, XkbUseCoreKbd, kChanges, kChanges);
    }
    FlagTracker tracker(read_modifier_keys(control_));
    Delivery delivery{&tracker, &on_event};
    if (!XRecordEnableContextAsync(data_, context_, &RecordTap::intercept,
                                   reinterpret_cast<XPointer>(&delivery))) {
      return;
    }
    std::array<pollfd, 3> fds{pollfd{ConnectionNumber(data_), POLLIN, 0}, pollfd{wake_, POLLIN, 0},
                              pollfd{ConnectionNumber(control_), POLLIN, 0}};
    while (true) {
      while (process_replies(tracker)) {
      }
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      if (fds[1].revents) break;
      if (fds[0].revents & (POLLHUP | POLLERR)) break;
    }
    XRecordDisableContext(control_, context_);
    XSync(control_, False);
    XRecordProcessReplies(data_);
  }

  void stop() override {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

 private:
  struct Delivery {
    FlagTracker* tracker;
    const std::function<void(const FlagsChanged&)>* on_event;
  };

  // Reads what has arrived. While events wait unread in a connection's queue Xlib reads no
  // more of it, so both connections are drained: a keyboard change (MappingNotify) reaches
  // every client, and the key map is then read again on the control connection, since the
  // data connection takes no requests while it records. True when events were taken, so that
  // more may now be read.
  bool process_replies(FlagTracker& tracker) {
    XRecordProcessReplies(data_);
    bool took = false;
    for (Display* connection : {data_, control_}) {
      while (XPending(connection) > 0) {
        XEvent event;
        XNextEvent(connection, &event);
        if (event.type == MappingNotify || event.type == xkb_event_) {
          tracker.remap(read_modifier_keys(control_));
        }
        took = true;
      }
    }
    return took;
  }

  static void intercept(XPointer closure, XRecordInterceptData* data) {
    auto* delivery = reinterpret_cast<Delivery*>(closure);
    if (data->category == XRecordFromServer && data->data_len * 4 >= sizeof(xEvent)) {
      const auto* event = reinterpret_cast<const xEvent*>(data->data);
      const int type = event->u.u.type & 0x7f;
      // The keys this process posted (a copy or paste chord) are not the user's.
      if ((type == KeyPress || type == KeyRelease) &&
          !posted_keys().take(event->u.u.detail, type == KeyPress)) {
        if (auto flags = delivery->tracker->event(type == KeyPress, event->u.u.detail,
                                                  event->u.keyButtonPointer.state)) {
          (*delivery->on_event)(*flags);
        }
      }
    }
    XRecordFreeData(data);
  }

  Display* control_;
  Display* data_;
  XRecordContext context_;
  int wake_;
  int xkb_event_ = -1;  // XKB's event code, whose events say the keyboard changed
};

}  // namespace

std::unique_ptr<KeyTap> open_key_tap(const std::string& display) {
  const char* name = display.empty() ? nullptr : display.c_str();
  Display* control = XOpenDisplay(name);
  if (!control) return nullptr;
  int major = 0, minor = 0;
  Display* data = XRecordQueryVersion(control, &major, &minor) ? XOpenDisplay(name) : nullptr;
  if (!data) {
    XCloseDisplay(control);
    return nullptr;
  }
  XRecordRange* range = XRecordAllocRange();
  range->device_events.first = KeyPress;
  range->device_events.last = KeyRelease;
  XRecordClientSpec clients = XRecordAllClients;
  XRecordContext context = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
  XFree(range);
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!context || wake < 0) {
    if (wake >= 0) ::close(wake);
    if (context) XRecordFreeContext(control, context);
    XCloseDisplay(data);
    XCloseDisplay(control);
    return nullptr;
  }
  XSync(control, False);
  return std::make_unique<RecordTap>(control, data, context, wake);
}

}  // namespace tarnix::os::x11
