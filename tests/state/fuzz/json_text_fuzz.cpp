// The one reader of every JSON text: a text it reads is written back, compact and pretty,
// as a text that reads as the same value; refusing duplicated keys only ever refuses more.

#include "state/json_text.h"
#include "testing/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnix;
  using state::DuplicateKeys;
  const std::string_view text = fuzzing::text_of(data, size);
  auto last_wins = state::parse_json_text(text, DuplicateKeys::LastWins);
  const auto strict = state::parse_json_text(text, DuplicateKeys::Reject);
  if (strict) TARNIX_FUZZ_REQUIRE(last_wins && *last_wins == *strict);
  if (!last_wins) return 0;
  const state::TreeRelease release(*last_wins);
  for (const std::string& written : {state::compact_text(*last_wins), state::pretty_text(*last_wins)}) {
    const auto again = state::parse_json_text(written, DuplicateKeys::Reject);
    TARNIX_FUZZ_REQUIRE(again && *again == *last_wins);
  }
  return 0;
}
