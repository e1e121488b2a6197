/*
 * Turns the arguments after the program name into start options or a ready answer, and strips
 * WebKit inspector variables from the environment. Arguments are read left to right. The first
 * --version, --help or unrecognised one decides the answer, so the arguments after it are never
 * looked at.
 */
#include "lib/start_options.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/program_version.h"

namespace tarnix::lib {
namespace {

constexpr std::string_view kUsage =
    "Usage: tarnix [--version | --help]\n"
    "\n"
    "Tarnix runs AI prompts on the selected text and on speech, from global hotkeys and its\n"
    "tray icon. Started while it already runs, it opens its settings window.\n"
    "\n"
    "  --version  print the version and exit\n"
    "  --help     print this help and exit\n";

}  // namespace

std::variant<StartOptions, Answer> read_command_line(std::span<const char* const> args) {
  StartOptions options;
  for (const char* given : args) {
    // A null entry counts as empty and falls to the "unexpected argument" branch.
    const std::string_view arg = given ? given : "";
    if (arg == "--automation") {
      options.automation = true;
    } else if (arg == "--version") {
      return Answer{.out = std::string("Tarnix ") + kProgramVersion + "\n"};
    } else if (arg == "--help") {
      return Answer{.out = std::string(kUsage)};
    } else {
      // "-x" gives "unknown option" and "foo" gives "unexpected argument"; both exit with status
      // 2.
      const std::string what = arg.starts_with('-') ? "unknown option" : "unexpected argument";
      return Answer{.err = "tarnix: " + what + " '" + std::string(arg) +
                           "'\nTry 'tarnix --help' for more information.\n",
                    .status = 2};
    }
  }
  return options;
}

void remove_inspector_variables(const StartOptions& options) {
  constexpr std::string_view prefix = "WEBKIT_INSPECTOR_";
  // Names are gathered first and removed after the loop, so unsetenv never changes environ while
  // it is walked.
  std::vector<std::string> names;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view variable = *entry;
    if (!variable.starts_with(prefix)) continue;
    // Without an '=' find returns npos, and the whole entry is the name.
    std::string name(variable.substr(0, variable.find('=')));
    // Only the server variable survives, and only on an automation start; every other
    // WEBKIT_INSPECTOR_ variable is removed either way.
    if (options.automation && name == "WEBKIT_INSPECTOR_SERVER") continue;
    names.push_back(std::move(name));
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
}

}  // namespace tarnix::lib
