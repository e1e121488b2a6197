#pragma once

// credentials.json: the API keys the user entered, by credentials name ("openai",
// "anthropic", "gemini", and whatever else the file holds). Owner-only file in an
// owner-only folder.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "storage/files.h"

namespace tarnix::storage {

using Credentials = std::map<std::string, std::string>;  // in byte order of the names

inline constexpr std::string_view kCredentialsFile = "credentials.json";

// The data folder, computed again on every call, joined with kCredentialsFile.
std::filesystem::path credentials_path();

// The stored map; empty when the file is missing, unreadable or malformed.
Credentials load_credentials(const std::filesystem::path& path);

// Replaces the file with `credentials`. A file there that cannot be read as credentials is
// first kept aside (see keep_aside), so keys that could not be read are not lost. A path that
// is a symbolic link is written through it (resolve_links), and the file stays 0600. Errors:
// "credentials path has no parent", "creating {folder}", "writing {}", "chmod 600 {}",
// "renaming {} -> {}".
Saved save_credentials(const std::filesystem::path& path, const Credentials& credentials);

}  // namespace tarnix::storage
