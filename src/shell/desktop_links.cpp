#include "shell/desktop_links.h"

namespace tarnix::shell {

std::optional<std::vector<std::string>> desktop_open_command(const std::string& url,
                                                             const ProgramFinder& installed) {
  if (url == kAccessibilitySettingsLink) return std::vector<std::string>{};
  if (url == kMicrophoneSettingsLink) {
    // The first that is installed: the sound mixer on its input tab, GNOME's sound panel,
    // or whatever handles freedesktop settings links.
    const std::vector<std::vector<std::string>> choices = {
        {"pavucontrol", "--tab=4"},
        {"gnome-control-center", "sound"},
        {"xdg-open", "settings://sound"},
    };
    for (const auto& command : choices) {
      if (installed(command[0])) return command;
    }
    return std::nullopt;
  }
  if (!installed("xdg-open")) return std::nullopt;
  return std::vector<std::string>{"xdg-open", url};
}

}  // namespace tarnix::shell
