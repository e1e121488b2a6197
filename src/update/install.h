#pragma once

// Replaces an application folder with the one a gzip-compressed tar archive holds. The
// archive is unpacked into a new folder beside the old one, checked, and the two are swapped
// in one rename, so that at every moment the folder's path holds one whole version; a crash
// at any step leaves the old one in place.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/result.h"

namespace tarnix::update {

// Bounds on what an archive may hold: it comes from outside.
inline constexpr std::size_t kMaxArchiveEntries = 10'000;
inline constexpr std::uint64_t kMaxUnpackedBytes = 1ull << 30;

inline constexpr const char* kNotMovedIntoPlace = "Failed to move the new app into place";

struct Installed {};

// `executable` names the program inside the folder; the archive must hold it, runnable.
// An entry that would land outside the new folder (an absolute path, "..", a link leading
// out or a path through a link) and anything but files, folders and links fail the install.
Result<Installed, std::string> install_archive(const std::filesystem::path& app_folder,
                                               const std::string& executable,
                                               std::span<const std::uint8_t> archive);

// Removes what an install killed on its way may have left beside `app_folder`
// (".<name>.update-*"): new folders never swapped in, or old ones not yet removed. Every
// install does so first; so does the program as it starts.
void remove_leftovers(const std::filesystem::path& app_folder);

}  // namespace tarnix::update
