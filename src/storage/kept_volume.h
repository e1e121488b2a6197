#pragma once

// volume.json: the user's output volume while the program holds it lowered, so that a
// process that ends without giving it back (killed, or a sound server that did not answer
// at exit) has it given back by the next start.

#include <filesystem>
#include <optional>
#include <string_view>

#include "storage/files.h"

namespace tarnix::storage {

inline constexpr std::string_view kVolumeFile = "volume.json";

struct KeptVolume {
  float volume = 0;   // the user's, to give back
  float lowered = 0;  // what the program set in its place
};

// Absent when the file is missing, unreadable or malformed, or holds a volume no sound
// server has: the user's from kLeastVolume, the lowered one from 0, both to kMostVolume.
std::optional<KeptVolume> load_kept_volume(const std::filesystem::path& dir);
inline constexpr float kLeastVolume = 1.0f / 65536;
inline constexpr float kMostVolume = 16.0f;

Saved save_kept_volume(const std::filesystem::path& dir, KeptVolume kept);

// Removes the file; a file already gone is no error. Error: "removing {file}".
Saved forget_kept_volume(const std::filesystem::path& dir);

}  // namespace tarnix::storage
