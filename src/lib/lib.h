#pragma once

// The program's spine: building the application on the shell, the start-up hook that
// creates every piece of shared state and the tray icon, and the run loop's events.

#include "ai/providers.h"
#include "lib/start_options.h"
#include "shell/app.h"

namespace tarnix::lib {

// Builds and runs the application; the process ends inside.
[[noreturn]] void run(StartOptions options = {});

// Registers the platform services in start-up order, the page-command handler,
// `setup_app` as the start-up hook, and one instance per session.
void configure(shell::Builder& builder);

// The program was started again while it runs: the settings window opens or comes forward.
void on_another_start(const shell::App& app);

// The start-up hook, on the main thread when the loop is ready. Registers, in order,
// AppState, PendingUpdate, OverlayManager, VoiceSession and the shared WorkflowEngine, then
// the tray frames, and creates tray "main". The vendors are reached at `api_bases`.
shell::Outcome setup_app(const shell::App& app, const ai::ApiBases& api_bases = {});

// Keeps the program alive when its last window closes; creates the overlays on Ready;
// pauses the hotkeys while a settings or onboarding window has the keyboard focus.
void on_run_event(const shell::App& app, const shell::RunEvent& event);

// Brings the login item in line with the launch-at-login setting. Failures are ignored.
void sync_login_item(shell::LaunchAtLogin& login, bool enabled_in_settings);

}  // namespace tarnix::lib
