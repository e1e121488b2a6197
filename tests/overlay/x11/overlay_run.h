#pragma once

// The program's overlay on the X server of the test: `checks` runs on a worker thread, as
// the workflows do, while the main thread runs the GTK loop; the program ends after it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "ai/testing/closed_api_bases.h"
#include "app_state/app_state.h"
#include "child_process.h"
#include "commands/commands.h"
#include "context/context.h"
#include "overlay/overlay_manager.h"
#include "shell/gtk/gtk_backend.h"

namespace tarnix::overlay {

inline void run_overlay(const std::function<void(const shell::App&, OverlayManager&)>& checks) {
  auto rt = runtime::Runtime::create();
  auto backend = shell::make_gtk_backend();
  ASSERT_TRUE(backend.has_value());
  auto app = shell::Builder(std::move(*backend), *rt)
                 .invoke_handler(commands::invoke_handler)
                 .build(context::build_app_context());
  ASSERT_TRUE(app.has_value());
  testing::TempDir data;
  app->manage_shared(
      std::make_shared<app_state::AppState>(data.path(), tarnix::testing::closed_api_bases()));
  app->manage_shared(std::make_shared<OverlayManager>(*app));
  OverlayManager& overlay = app->state<OverlayManager>();
  std::thread script;
  app->run([&](const shell::App& a, const shell::RunEvent& e) {
    if (e.kind != shell::RunEvent::Kind::Ready) return;
    script = std::thread([&, a] {
      checks(a, overlay);
      a.exit(0);
    });
  });
  script.join();
  rt->shutdown(std::chrono::seconds(2));
  app->shutdown();
}

}  // namespace tarnix::overlay
