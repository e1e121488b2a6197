/*
 * Describes the settings and onboarding windows as WindowSettings and opens each by its label. A
 * window that is already open is shown and focused instead of being built again.
 * window_for_automation picks which of the two a driver session gets.
 */
#include "tray/windows.h"

namespace tarnix::tray {
namespace {

void open_or_bring_forward(const shell::App& app, const shell::WindowSettings& settings) {
  // The lookup is by label, so the label is the window's identity and the two builders' labels
  // must stay distinct.
  if (auto window = app.window(settings.label)) {
    window->show();
    window->set_focus();
    return;
  }
  (void)app.build_window(settings);  // a failed build is tried again at the next opening
}

}  // namespace

shell::WindowSettings settings_window() {
  shell::WindowSettings s;
  s.label = "settings";
  s.page = "settings.html";
  s.title = "Tarnix Settings";
  s.inner_size = shell::LogicalSize{840, 580};
  s.min_inner_size = shell::LogicalSize{720, 520};
  s.resizable = true;
  s.centered = true;
  s.pauses_hotkeys = true;
  s.automation_target = true;
  return s;
}

shell::WindowSettings onboarding_window() {
  shell::WindowSettings s;
  s.label = "onboarding";
  s.page = "onboarding.html";
  s.title = "Welcome to Tarnix";
  s.inner_size = shell::LogicalSize{580, 540};
  s.resizable = false;
  s.centered = true;
  s.pauses_hotkeys = true;
  s.automation_target = true;
  return s;
}

void open_settings_window(const shell::App& app) { open_or_bring_forward(app, settings_window()); }

void open_onboarding_window(const shell::App& app) {
  open_or_bring_forward(app, onboarding_window());
}

}  // namespace tarnix::tray

namespace tarnix::tray {

std::optional<std::string> window_for_automation(const shell::App& app) {
  const shell::WindowSettings onboarding = onboarding_window();
  // Onboarding wins only while visible; a hidden onboarding window still sends the session to
  // settings.
  if (auto window = app.window(onboarding.label); window && window->is_visible()) {
    return onboarding.label;
  }
  open_settings_window(app);
  const std::string label = settings_window().label;
  // Settings is looked up again after opening because a failed build leaves no window, and that
  // case yields nullopt.
  if (!app.window(label)) return std::nullopt;
  return label;
}

}  // namespace tarnix::tray
