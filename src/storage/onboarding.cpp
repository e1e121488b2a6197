/*
 * Stores a single completed flag in onboarding.json. Any failed read counts as not completed, and
 * a save writes a record that the same parser must accept or the old file is kept aside.
 */
#include "storage/onboarding.h"

#include "storage/state_files.h"

namespace tarnix::storage {

bool load_onboarding_completed(const std::filesystem::path& dir) {
  const auto state = read_state_file(dir, kOnboardingFile, state::onboarding_from_text);
  return state && state->completed;
}

Saved save_onboarding_completed(const std::filesystem::path& dir) {
  return write_state_file(dir, kOnboardingFile, state::to_file_json(state::OnboardingState{true}),
                          reads_as<state::onboarding_from_text>);
}

}  // namespace tarnix::storage
