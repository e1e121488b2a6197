#pragma once

// The one place where a failed internal check ends the process.

#include <string_view>

namespace tarnix {

[[noreturn]] void fatal(std::string_view what);

}  // namespace tarnix

#define TARNIX_CHECK(cond)                                    \
  do {                                                        \
    if (!(cond)) ::tarnix::fatal("check failed: " #cond);     \
  } while (0)
