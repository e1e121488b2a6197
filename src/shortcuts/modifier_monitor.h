#pragma once

// Modifier keys alone as hotkeys. The system-wide hotkey service cannot take them, so a
// thread of our own ("modifier-hotkey") watches the modifier keys through a listen-only
// key tap, finds presses and releases of the watched keys, and posts each to the main
// thread as an action. The keys always reach the focused application unchanged.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "os/key_tap.h"
#include "shell/app.h"
#include "shortcuts/bindings.h"

namespace tarnix::shortcuts {

// One edge of a watched key, as the main thread receives it.
struct ModifierAction {
  shell::App app;
  state::Uuid prompt_id;
  bool pressed;
  HotkeyKind kind;
};

// Text and Toggle act on the release, Hold on both edges.
void dispatch_modifier_action(const ModifierAction& action);

// The event flag that tells whether a modifier key is down (Caps Lock: locked).
os::EventFlags modifier_key_flag(os::KeyCode key_code);

// Keys counted as held, owned by the tap thread. Left and right keys of one kind share a
// flag, so letting go of one while the other is down is not seen.
class HeldKeys {
 public:
  // Whether the event is a press (true), a release (false) or neither.
  std::optional<bool> edge(const os::FlagsChanged& event);

 private:
  std::set<os::KeyCode> held_;
};

// Kept by the application; register_hotkeys hands it the bindings.
class ModifierMonitor {
 public:
  // Starts a thread running `body`; throws std::system_error when none can be started.
  using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

  // Without `start_thread`, std::thread.
  explicit ModifierMonitor(os::KeyTapFactory make_tap, ThreadStarter start_thread = {});
  // Stops the thread.
  ~ModifierMonitor();
  ModifierMonitor(const ModifierMonitor&) = delete;
  ModifierMonitor& operator=(const ModifierMonitor&) = delete;

  // Replaces the bindings (also with none) and starts the thread when there are bindings
  // and it is not running; a thread that cannot start leaves it not running. Main thread.
  void hand_over(const shell::App& app, std::vector<ModifierBinding> bindings);
  // Started, and its tap neither refused nor gave up watching.
  bool running() const;
  // Paused, keys are followed but run nothing; the bindings stay. Any thread.
  void set_paused(bool paused);

  // One event of the tap, on the tap thread.
  void on_event(HeldKeys& held, const os::FlagsChanged& event);

 private:
  void thread_main();

  const os::KeyTapFactory make_tap_;
  ThreadStarter start_thread_;
  mutable std::mutex mutex_;
  std::optional<shell::App> app_;
  std::vector<ModifierBinding> bindings_;
  bool running_ = false;
  bool paused_ = false;
  bool stopping_ = false;
  os::KeyTap* tap_ = nullptr;  // while the thread runs it
  std::thread thread_;         // touched on the main thread only
};

}  // namespace tarnix::shortcuts
