#pragma once

// What the command line asks of a start. The program takes no arguments of its own but one
// for its tests: `--automation` lets a WebDriver session drive the settings and onboarding
// windows. Anything else is ignored.

#include <span>
#include <string_view>

namespace tarnix::lib {

struct StartOptions {
  bool automation = false;
};

// The arguments after the program's name.
StartOptions parse_start_options(std::span<const char* const> args);

}  // namespace tarnix::lib
