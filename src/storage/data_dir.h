#pragma once

// Where Tarnix keeps its state: the folder ".tarnix" in the user's home folder.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tarnix::storage {

// From HOME when it is set and not empty, else from the user's password entry, else the
// current folder. Never fails.
std::filesystem::path data_dir();

// The same rule over its two sources; the password lookup is asked only when needed.
std::filesystem::path data_dir_from(const char* home,
                                    const std::function<std::optional<std::string>()>& password_home);

}  // namespace tarnix::storage
