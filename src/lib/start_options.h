#pragma once

// What the command line asks of a start. Besides `--version` and `--help`, which answer
// without starting, the program takes one argument, for its tests: `--automation` lets a
// WebDriver session drive the settings and onboarding windows. Anything else is refused.

#include <span>
#include <string>
#include <variant>

namespace tarnix::lib {

struct StartOptions {
  bool automation = false;
};

// What the command line gets instead of a start: the texts for standard output and standard
// error, and the exit status.
struct Answer {
  std::string out;
  std::string err;
  int status = 0;
};

// The arguments after the program's name.
std::variant<StartOptions, Answer> read_command_line(std::span<const char* const> args);

// Removes from the environment what would open the web views to other programs: WebKit's
// remote inspector listens on loopback for anyone on the machine. An automation start keeps
// the one address its WebDriver session connects to.
void remove_inspector_variables(const StartOptions& options);

}  // namespace tarnix::lib
