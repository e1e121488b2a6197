/*
 * Watches modifier keys alone on a thread of its own: thread_main makes a key tap and passes each
 * event to on_event, HeldKeys turns it into a press or release edge, and each binding on that key
 * is posted to the main thread for dispatch_modifier_action. The mutex guards the app, bindings,
 * tap and flags both threads share.
 */
#include "shortcuts/modifier_monitor.h"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "actions/actions.h"

namespace tarnix::shortcuts {

void dispatch_modifier_action(const ModifierAction& action) {
  switch (action.kind) {
    case HotkeyKind::Text:
      if (!action.pressed) actions::run_prompt_by_id(action.app, action.prompt_id);
      break;
    case HotkeyKind::Hold:
      if (action.pressed) {
        actions::hold_press(action.app, action.prompt_id);
      } else {
        actions::hold_release(action.app);
      }
      break;
    case HotkeyKind::Toggle:
      if (!action.pressed) actions::toggle_voice(action.app, action.prompt_id);
      break;
  }
}

// Left and right keys of one kind map to one flag; the default is never reached from edge, which
// lets only 54..63 through.
os::EventFlags modifier_key_flag(os::KeyCode key_code) {
  switch (key_code) {
    case 54:
    case 55:
      return os::flag::kCommand;
    case 56:
    case 60:
      return os::flag::kShift;
    case 57:
      return os::flag::kCapsLock;
    case 58:
    case 61:
      return os::flag::kOption;
    case 59:
    case 62:
      return os::flag::kControl;
    case 63:
      return os::kFunctionFlag;
    default:
      return 0;
  }
}

std::optional<bool> HeldKeys::edge(const os::FlagsChanged& event) {
  if (!is_modifier_key(event.key_code)) return std::nullopt;
  // Example: code 60 with the Shift flag set and 60 not yet held is a press, so it is added and
  // true comes back; the same event again gives nothing.
  const bool down = (event.flags & modifier_key_flag(event.key_code)) != 0;
  const bool was_held = held_.contains(event.key_code);
  if (was_held == down) return std::nullopt;
  if (down) {
    held_.insert(event.key_code);
  } else {
    held_.erase(event.key_code);
  }
  return down;
}

ModifierMonitor::ModifierMonitor(os::KeyTapFactory make_tap, ThreadStarter start_thread)
    : make_tap_(std::move(make_tap)), start_thread_(std::move(start_thread)) {
  if (!start_thread_) {
    start_thread_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
  }
}

ModifierMonitor::~ModifierMonitor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (tap_) tap_->stop();
  }
  // Joined outside the lock because thread_main takes the lock before it ends.
  if (thread_.joinable()) thread_.join();
}

void ModifierMonitor::hand_over(const shell::App& app, std::vector<ModifierBinding> bindings) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    app_ = app;
    bindings_ = std::move(bindings);
    // running_ is set here, before the thread exists, so a second call meanwhile does not start
    // another.
    if (!bindings_.empty() && !running_) start = running_ = true;
  }
  if (!start) return;
  // A thread that could not watch has ended, or is about to.
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = start_thread_([this] { thread_main(); });
  } catch (const std::system_error&) {
    // As a tap that cannot be made: the next registration tries again.
    std::lock_guard lock(mutex_);
    running_ = false;
  }
}

bool ModifierMonitor::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void ModifierMonitor::set_paused(bool paused) {
  std::lock_guard lock(mutex_);
  paused_ = paused;
}

void ModifierMonitor::thread_main() {
  pthread_setname_np(pthread_self(), "modifier-hotkey");  // 15 characters at most
  std::unique_ptr<os::KeyTap> tap = make_tap_ ? make_tap_() : nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!tap) {
      running_ = false;
      return;
    }
    if (stopping_) return;
    // Published so the destructor can stop the run below.
    tap_ = tap.get();
  }
  HeldKeys held;
  tap->run([&](const os::FlagsChanged& event) { on_event(held, event); });
  std::lock_guard lock(mutex_);
  // Cleared under the lock before the tap is destroyed, so the destructor never stops a freed tap.
  tap_ = nullptr;
  // Not stopped by us: the tap could not watch, or lost its display.
  if (!stopping_) running_ = false;
}

void ModifierMonitor::on_event(HeldKeys& held, const os::FlagsChanged& event) {
  // Edges are found before the pause check, so held keys stay followed while paused.
  const std::optional<bool> pressed = held.edge(event);
  if (!pressed) return;
  std::vector<ModifierBinding> matching;
  std::optional<shell::App> app;
  {
    std::lock_guard lock(mutex_);
    if (paused_) return;
    app = app_;
    for (const ModifierBinding& b : bindings_) {
      if (b.key_code == event.key_code) matching.push_back(b);
    }
  }
  if (!app) return;
  for (const ModifierBinding& b : matching) {
    ModifierAction action{*app, b.prompt_id, *pressed, b.kind};
    // Each matching binding posts its own action; the bindings were copied out so nothing runs
    // under the lock.
    app->post_to_main([action = std::move(action)] { dispatch_modifier_action(action); });
  }
}

}  // namespace tarnix::shortcuts
