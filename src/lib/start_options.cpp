#include "lib/start_options.h"

namespace tarnix::lib {

StartOptions parse_start_options(std::span<const char* const> args) {
  StartOptions options;
  for (const char* arg : args) {
    if (arg && std::string_view(arg) == "--automation") options.automation = true;
  }
  return options;
}

}  // namespace tarnix::lib
