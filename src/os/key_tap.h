#pragma once

// A listen-only watch on the modifier keys of the whole desktop, as a flags-changed event
// tap reports them: which modifier key went down or up, and the modifier flags after it.
// Backend: os/x11/key_monitor.h.

#include <functional>
#include <memory>

#include "os/os.h"

namespace tarnix::os {

inline constexpr EventFlags kFunctionFlag = 0x800000;

struct FlagsChanged {
  KeyCode key_code;  // 54..63
  EventFlags flags;  // the modifier flags after the event
};

class KeyTap {
 public:
  virtual ~KeyTap() = default;
  // Reports every modifier key event on the calling thread until stop(). Also returns, at
  // once or later, when it cannot watch: the server refuses to record, or the display is gone.
  virtual void run(const std::function<void(const FlagsChanged&)>& on_event) = 0;
  // From any thread, also before run(): run returns, or does not start.
  virtual void stop() = 0;
};

// Creates a tap; null when none can be made (no display, no recording extension).
using KeyTapFactory = std::function<std::unique_ptr<KeyTap>()>;

}  // namespace tarnix::os
