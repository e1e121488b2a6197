#pragma once

// The platform services an application registers with the shell, each reached through the
// application handle once registered.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace tarnix::shell {

struct Done {};
// Success, or what went wrong as text.
using Outcome = Result<Done, std::string>;

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual Outcome open_url(const std::string& url) = 0;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A modal message box with one button.
  virtual void message(const std::string& title, const std::string& text) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual std::optional<std::string> read_text() = 0;
  virtual Outcome write_text(const std::string& text) = 0;
};

// A key combination of the system-wide hotkey service: a W3C key code ("KeyK", "Space",
// "F5") and modifiers.
struct Shortcut {
  static constexpr std::uint32_t kAlt = 1, kControl = 2, kShift = 4, kSuper = 8;
  std::string code;
  std::uint32_t modifiers = 0;

  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

enum class KeyState { Pressed, Released };

class GlobalHotkeys {
 public:
  using Handler = std::function<void(const Shortcut&, KeyState)>;
  virtual ~GlobalHotkeys() = default;
  // The handler runs on the main thread for the press and for the release. A combination
  // that is already taken (by us or another program) fails.
  virtual Outcome register_shortcut(const Shortcut& shortcut, Handler handler) = 0;
  virtual Outcome unregister_all() = 0;
  virtual bool is_registered(const Shortcut& shortcut) = 0;
  // Paused, the combinations stay registered but are let go, so their keys reach the
  // focused window; a registration while paused takes hold on resuming. A combination
  // another program took meanwhile is dropped then.
  virtual void set_paused(bool paused) = 0;
};

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  virtual Result<bool, std::string> is_enabled() = 0;
  virtual Outcome enable() = 0;
  virtual Outcome disable() = 0;
};

// The self-updater's settings, taken from the application's configuration.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
  std::string windows_install_mode;
};

}  // namespace tarnix::shell
