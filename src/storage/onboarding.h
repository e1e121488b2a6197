#pragma once

// onboarding.json: whether the first-run walk-through has been completed.

#include <filesystem>

#include "storage/files.h"

namespace tarnix::storage {

// False when the file is missing, unreadable or malformed.
bool load_onboarding_completed(const std::filesystem::path& dir);

// Writes {"completed": true}; the file is never written with false.
Saved save_onboarding_completed(const std::filesystem::path& dir);

}  // namespace tarnix::storage
