// The release manifest as an update endpoint may serve it, and any text as its date: a
// manifest that reads gives a version that reads back the same, and a date that reads is a
// real moment, which reads back the same when written in RFC 3339.

#include <cstdio>
#include <string>

#include "testing/fuzz/fuzz_support.h"
#include "update/manifest.h"

namespace {

using namespace tarnix;

void check_date(std::string_view text) {
  const auto t = update::parse_rfc3339(text);
  if (!t) return;
  TARNIX_FUZZ_REQUIRE(t->month >= 1 && t->month <= 12 && t->day >= 1 && t->day <= 31);
  TARNIX_FUZZ_REQUIRE(t->hour <= 23 && t->minute <= 59 && t->second <= 60);
  TARNIX_FUZZ_REQUIRE(t->nanosecond < 1'000'000'000u);
  TARNIX_FUZZ_REQUIRE(t->offset_seconds > -86'400 && t->offset_seconds < 86'400);
  const int offset = t->offset_seconds < 0 ? -t->offset_seconds : t->offset_seconds;
  char written[64];
  std::snprintf(written, sizeof written, "%04d-%02d-%02dT%02d:%02d:%02d.%09u%c%02d:%02d", t->year,
                t->month, t->day, t->hour, t->minute, t->second, t->nanosecond,
                t->offset_seconds < 0 ? '-' : '+', offset / 3600, offset / 60 % 60);
  TARNIX_FUZZ_REQUIRE(update::parse_rfc3339(written) == t);
  TARNIX_FUZZ_REQUIRE(!update::date_text(*t).empty());
}

void check_manifest(std::string_view body, std::string_view platform) {
  const auto release = update::read_manifest(body, platform);
  if (!release) {
    TARNIX_FUZZ_REQUIRE(release.error() == update::kInvalidManifest ||
                        release.error().find(platform) != std::string::npos);
    return;
  }
  TARNIX_FUZZ_REQUIRE(update::parse_version(release->version.text()) == release->version);
  if (release->pub_date) TARNIX_FUZZ_REQUIRE(!update::date_text(*release->pub_date).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzing::text_of(data, size);
  check_manifest(text, update::this_platform().value_or("linux-x86_64"));
  check_manifest(text, "linux-aarch64");
  check_date(text);
  return 0;
}
