// credentials.json as the user's disk may hold it: the keys it reads as are saved and read
// back the same, and a file that cannot be read is kept aside, byte for byte, before the
// save replaces it.

#include <filesystem>

#include "state/json_text.h"
#include "storage/credentials.h"
#include "testing/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnix;
  static fuzzing::ScratchDir scratch;
  const std::filesystem::path dir = scratch.fresh();
  const std::filesystem::path file = dir / "credentials.json";
  const std::string_view text = fuzzing::text_of(data, size);
  fuzzing::write_text(file, text);

  const storage::Credentials read = storage::load_credentials(file);
  TARNIX_FUZZ_REQUIRE(storage::save_credentials(file, read));
  TARNIX_FUZZ_REQUIRE(storage::load_credentials(file) == read);

  bool kept = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path() != file) kept = kept || fuzzing::read_text(entry.path()) == text;
  }
  // A file that read is replaced as it is; one that read as no keys at all either held an
  // empty object or is now kept aside.
  if (!read.empty()) TARNIX_FUZZ_REQUIRE(!kept);
  if (read.empty() && !kept) {
    const auto tree = state::parse_json_text(text, state::DuplicateKeys::LastWins);
    TARNIX_FUZZ_REQUIRE(tree && tree->is_object() && tree->empty());
  }
  return 0;
}
