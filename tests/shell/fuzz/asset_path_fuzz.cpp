// A web view's request path for a page asset, as a page (or a link in one) may ask for it:
// the answer is one of the table's assets, whole, or "not found"; a page comes with its
// policy and fresh nonces in place of every placeholder.

#include <string>

#include "shell/assets.h"
#include "testing/fuzz/fuzz_support.h"

namespace tarnix::shell {
const AssetTableData& fuzz_pages();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnix;
  static const shell::AssetTable assets(shell::fuzz_pages());
  const std::string_view path = fuzzing::text_of(data, size);
  const shell::AssetResponse answer =
      shell::serve_asset(assets, "default-src 'self'; img-src 'self' data:", path);
  if (answer.status != 200) {
    TARNIX_FUZZ_REQUIRE(answer.status == 500 && answer.body.starts_with("asset not found: "));
    TARNIX_FUZZ_REQUIRE(!answer.content_security_policy);
    return 0;
  }
  if (answer.content_type != "text/html") {
    bool whole_asset = false;
    for (const shell::AssetEntry& entry : assets.entries()) {
      whole_asset = whole_asset || assets.get(entry.key) == answer.body;
    }
    TARNIX_FUZZ_REQUIRE(whole_asset && !answer.content_security_policy);
    return 0;
  }
  TARNIX_FUZZ_REQUIRE(answer.content_security_policy &&
                      answer.content_security_policy->find("script-src 'self'") != std::string::npos);
  TARNIX_FUZZ_REQUIRE(answer.body.find(shell::kScriptNoncePlaceholder) == std::string::npos &&
                      answer.body.find(shell::kStyleNoncePlaceholder) == std::string::npos);
  return 0;
}
