#pragma once

// What the URL opener runs for a link on this desktop. The pages keep the original
// platform's System Settings links as data: the microphone pane becomes the desktop's sound
// input settings, and the accessibility pane nothing at all, since X11 asks no permission
// for synthesized keys. Every other link goes to xdg-open.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnix::shell {

inline constexpr const char* kMicrophoneSettingsLink =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
inline constexpr const char* kAccessibilitySettingsLink =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

// Whether a program of this name is on the PATH.
using ProgramFinder = std::function<bool(const std::string& program)>;

// The command line to run; an empty one when there is nothing to open; none when no
// program for it is installed.
std::optional<std::vector<std::string>> desktop_open_command(const std::string& url,
                                                             const ProgramFinder& installed);

}  // namespace tarnix::shell
