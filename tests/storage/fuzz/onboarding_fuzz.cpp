// onboarding.json as the user's disk may hold it: the file reads as its text does, and once
// the walk-through is saved as completed it reads as completed, whatever was there.

#include "state/records.h"
#include "storage/onboarding.h"
#include "storage/state_files.h"
#include "testing/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnix;
  static fuzzing::ScratchDir scratch;
  const std::filesystem::path& dir = scratch.fresh();
  const std::string_view text = fuzzing::text_of(data, size);
  fuzzing::write_text(dir / storage::kOnboardingFile, text);

  const auto state = state::onboarding_from_text(text);
  TARNIX_FUZZ_REQUIRE(storage::load_onboarding_completed(dir) == (state && state->completed));
  TARNIX_FUZZ_REQUIRE(storage::save_onboarding_completed(dir));
  TARNIX_FUZZ_REQUIRE(storage::load_onboarding_completed(dir));
  return 0;
}
