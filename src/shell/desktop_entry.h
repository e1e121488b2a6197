#pragma once

// The program's freedesktop desktop entries, written in the entry format's own quoting: the
// installed one that launchers list, and the autostart entry a session starts at login. An
// install path may hold blanks, quotes, "$" or other characters the format reserves.

#include <string>
#include <vector>

namespace tarnix::shell {

enum class DesktopEntryUse { Launcher, Autostart };

// The whole entry for starting `command` (the program's path, then its arguments). Each
// argument goes in double quotes, with the characters that stay special there ("`$\)
// escaped and "%" doubled (it starts a field code), and the line is then written as a string.
std::string desktop_entry(DesktopEntryUse use, const std::vector<std::string>& command);

}  // namespace tarnix::shell
