#pragma once

// The program as it starts (lib::configure, then lib::setup_app with loopback vendors) on
// the GTK shell, serving the test pages of this folder; every page command goes to `handle`.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "ai/testing/closed_api_bases.h"
#include "lib/lib.h"
#include "shell/app.h"
#include "shell/capabilities.h"
#include "shell/gtk/gtk_backend.h"

namespace tarnix::commands {
const shell::AssetTableData& test_pages();

namespace testing {

inline shell::AppContext page_context() {
  static const shell::AssetTableData& pages = test_pages();
  shell::AppContext ctx{{}, shell::AssetTable(pages), {}, {}, {}};
  ctx.config.product_name = "Tarnix";
  ctx.config.identifier = "com.tarnix.test";
  ctx.config.content_security_policy =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc:";
  shell::Grant grant{{"*"}, false, {"event:default"}, {}};
  ctx.capabilities = *shell::resolve_grant(grant);
  // A feed nobody answers: the updater is registered as in the program and never asked.
  ctx.config.plugins["updater"] = {{"endpoints", {"https://127.0.0.1:9/latest.json"}},
                                   {"pubkey", "none"}};
  return ctx;
}

// A returning user's start (onboarding done in the fresh HOME): no onboarding window opens
// and takes the keyboard focus, which pauses the hotkeys.
inline void complete_onboarding_in_home() {
  const std::filesystem::path dir = std::filesystem::path(std::getenv("HOME")) / ".tarnix";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "onboarding.json") << R"({"completed":true})";
}

// `before_setup` may register what setup_app would otherwise (the first value stays).
inline Result<shell::App, std::string> build_program(
    runtime::Runtime& rt, shell::InvokeHandler handle,
    std::function<void(const shell::App&)> before_setup = {}) {
  complete_onboarding_in_home();
  auto backend = shell::make_gtk_backend();
  if (!backend) return unexpected(backend.error());
  shell::Builder builder(std::move(*backend), rt);
  lib::configure(builder);
  builder.invoke_handler(std::move(handle))
      .setup([before_setup = std::move(before_setup)](const shell::App& app) {
        if (before_setup) before_setup(app);
        return lib::setup_app(app, tarnix::testing::closed_api_bases());
      });
  return builder.build(page_context());
}

}  // namespace testing
}  // namespace tarnix::commands
