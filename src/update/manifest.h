#pragma once

// The release manifest the update endpoint serves, read for one platform.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/version.h"

namespace tarnix::update {

// A moment as the manifest gave it: the local date and time with its offset from UTC.
struct Timestamp {
  int year = 0;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  int offset_seconds = 0;

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// RFC 3339: "2025-03-02T12:00:00Z", "2025-03-02t12:00:00.25+02:00"; none for anything else.
std::optional<Timestamp> parse_rfc3339(std::string_view text);

// "2025-03-02 12:00:00.0 +00:00:00": the hour without a leading zero, the fraction without
// trailing zeros (one digit at least), the offset to the second.
std::string date_text(const Timestamp& t);

struct Release {
  Version version;
  std::optional<std::string> notes;
  std::optional<Timestamp> pub_date;
  std::string url;
  std::string signature;  // base64 of a minisign signature file
};

inline constexpr const char* kInvalidManifest =
    "Could not fetch a valid release JSON from the remote";

// The platform key of this build: "linux-x86_64" or "linux-aarch64"; none on any other
// processor, which no release is made for.
std::optional<std::string_view> this_platform();

// The trusted comment a release's signature carries: "tarnix VERSION PLATFORM", as
// tools/make-release.sh writes it. The signature vouches for these, not the manifest.
std::string release_comment(const Version& version, std::string_view platform);

// The release for `platform`, or the failure text: kInvalidManifest for a body that is not a
// manifest, the missing-platform text when `platforms` has no entry for it.
Result<Release, std::string> read_manifest(std::string_view body, std::string_view platform);

}  // namespace tarnix::update
