#pragma once

// Reads the CLIPBOARD text from whichever client owns it (Tarnix's own owner thread included),
// on a connection opened for the read.

#include <chrono>
#include <optional>
#include <string>

namespace tarnix::os::x11 {

// The text as UTF-8; absent when there is no owner, it offers no text, or it stays silent
// for `patience` at any step.
std::optional<std::string> read_clipboard(const std::string& display_name,
                                          std::chrono::milliseconds patience);

}  // namespace tarnix::os::x11
