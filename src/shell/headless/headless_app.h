#pragma once

// An application on the in-memory backend, for the tests of the shell's users.

#include <functional>

#include "shell/app.h"
#include "shell/headless/headless_backend.h"

namespace tarnix::shell {

struct HeadlessApp {
  HeadlessBackend* backend;  // owned by the application
  App app;
};

// A context with no pages, the event operations granted to every window, and an updater
// configuration.
AppContext headless_context();

// Builds an application with every service registered in start-up order; `configure` may
// add a setup hook or an invoke handler first.
HeadlessApp make_headless_app(runtime::Runtime& runtime,
                              std::function<void(Builder&)> configure = nullptr,
                              AppContext context = headless_context());

}  // namespace tarnix::shell
