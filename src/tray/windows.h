#pragma once

// The two ordinary windows: settings, opened from the tray, and onboarding, opened at
// start-up until onboarding is complete. Opening one that is open brings it forward.
// Both run on the main thread.

#include <optional>
#include <string>

#include "shell/app.h"

namespace tarnix::tray {

shell::WindowSettings settings_window();
shell::WindowSettings onboarding_window();

void open_settings_window(const shell::App& app);
void open_onboarding_window(const shell::App& app);

// The window a WebDriver session drives: onboarding while it shows, else settings, opened
// when it is not. Main thread.
std::optional<std::string> window_for_automation(const shell::App& app);

}  // namespace tarnix::tray
