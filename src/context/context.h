#pragma once

// Everything the shell must know about Tarnix, compiled in: configuration, package
// information, default window icon, the page assets and the capability list.

#include "shell/app_context.h"

namespace tarnix::context {

// Assembles the constants; cannot fail.
shell::AppContext build_app_context();

}  // namespace tarnix::context
