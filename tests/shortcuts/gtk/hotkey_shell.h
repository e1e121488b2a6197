#pragma once

// The GTK shell as the hotkey tests and the trigger benchmark run it on a real X server:
// the global hotkey service, and the state that register_hotkeys and the actions reach.

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <optional>
#include <string>

#include "actions/actions.h"
#include "actions/voice_session.h"
#include "ai/testing/closed_api_bases.h"
#include "app_state/app_state.h"
#include "os/x11/key_monitor.h"
#include "overlay/overlay_manager.h"
#include "recorder_watch.h"
#include "runtime/runtime.h"
#include "shell/app.h"
#include "shell/gtk/gtk_backend.h"
#include "shortcuts/modifier_monitor.h"
#include "workflow/engine.h"

namespace tarnix::shortcuts::testing {

inline std::string display() {
  const char* d = std::getenv("DISPLAY");
  return d ? d : "";
}

// Runs the main loop until `done` holds or `patience` passes; whether it held.
inline bool pump_until(const std::function<bool()>& done, runtime::Duration patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline shell::AppContext bare_context() {
  static const shell::AssetTableData no_pages{};
  shell::AppContext ctx{{}, shell::AssetTable(no_pages), {}, {}, {}};
  ctx.config.product_name = "Tarnix";
  ctx.config.identifier = "com.tarnix.test";
  ctx.capabilities = shell::CapabilityList({overlay::kFirstOverlayLabel}, false, {"event.listen"}, {});
  return ctx;
}

// The shell holding AppState (`state`, or one whose vendors refuse every connection), an
// empty VoiceSession, `engine` and a modifier monitor on the display's key tap; absent when
// the GTK shell cannot be built. With `recorder`, the recorder's page is a stand-in that keeps
// the events it gets.
inline std::optional<shell::App> start_hotkey_shell(
    runtime::Runtime& rt, std::shared_ptr<workflow::WorkflowEngine> engine,
    RecorderWatch** recorder = nullptr, std::shared_ptr<app_state::AppState> state = {}) {
  auto backend = shell::make_gtk_backend();
  if (!backend) return std::nullopt;
  std::unique_ptr<shell::Backend> used = std::move(*backend);
  if (recorder) {
    auto watch = std::make_unique<RecorderWatch>(std::move(used), overlay::kFirstOverlayLabel);
    *recorder = watch.get();
    used = std::move(watch);
  }
  auto built = shell::Builder(std::move(used), rt).global_hotkeys().build(bare_context());
  if (!built) return std::nullopt;
  const shell::App& app = *built;
  if (!state) state = app_state::AppState::create(tarnix::testing::closed_api_bases());
  app.manage_shared(std::move(state));
  app.manage_shared(std::make_shared<actions::VoiceSession>());
  app.manage(std::move(engine));
  app.manage_shared(
      std::make_shared<ModifierMonitor>([] { return os::x11::open_key_tap(display()); }));
  return std::move(*built);
}

}  // namespace tarnix::shortcuts::testing
