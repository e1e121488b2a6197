#pragma once

// Semantic versions as release manifests write them, ordered as semantic versioning orders
// them (the build label plays no part).

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnix::update {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // the dot-separated pre-release identifiers
  std::string build;

  std::string text() const;
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// "1.2.3", "1.2.3-rc.1+abc"; leading "v" characters are dropped first. None for anything
// else.
std::optional<Version> parse_version(std::string_view text);

}  // namespace tarnix::update
