// settings.json as the user's disk may hold it: every text reads as settings or fails, and
// the settings it reads as are written back, in the page form and in the file form, as a
// text that reads as the same settings.

#include "state/json_text.h"
#include "state/settings.h"
#include "testing/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnix;
  const auto raw = state::settings_raw_from_text(fuzzing::text_of(data, size));
  if (!raw) return 0;
  const state::AppSettings settings = raw->into_settings();
  const std::string written = state::serialize_settings(settings);
  const auto again = state::settings_raw_from_text(written);
  TARNIX_FUZZ_REQUIRE(again && again->into_settings() == settings);
  const auto file = state::settings_raw_from_text(state::pretty_text(state::to_file_json(settings)));
  TARNIX_FUZZ_REQUIRE(file && file->into_settings() == settings);
  return 0;
}
