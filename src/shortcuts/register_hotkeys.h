#pragma once

// Turns the hotkeys stored in the prompts into live triggers, replacing whatever the last
// call set up. Ordinary combinations go to the system-wide hotkey service (the first
// registration of a combination wins); modifier keys alone go to the ModifierMonitor the
// application holds. Failures are ignored: the hotkey then does nothing.

#include <vector>

#include "shell/app.h"
#include "state/records.h"

namespace tarnix::shortcuts {

// Kept by the application once hotkeys are registered: the callbacks hold the application,
// and letting go of them when the application drops its state breaks that cycle.
struct RegisteredHotkeys {
  shell::GlobalHotkeys* service;
  ~RegisteredHotkeys();
};

// Main thread.
void register_hotkeys(const shell::App& app, const std::vector<state::Prompt>& prompts);

// While the user types into a window of ours, no hotkey runs: the combinations are let go
// and the modifier keys alone are ignored. Registrations made meanwhile stay paused until
// the pause ends. Main thread.
void pause_hotkeys(const shell::App& app, bool paused);

}  // namespace tarnix::shortcuts
