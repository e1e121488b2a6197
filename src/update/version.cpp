/*
 * Parses semantic version text into a Version, prints it back, and orders two versions.
 * parse_version works from the outside in: first any leading 'v' characters, then the build label
 * after the first '+', then the pre-release identifiers after the first '-'. What remains must be
 * exactly three numeric parts. The helpers check character sets and numeric form.
 * compare_identifiers supplies the pre-release order used by operator<=>, which never looks at
 * build.
 */
#include "update/version.h"

#include <charconv>

namespace tarnix::update {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A numeric part: digits without a leading zero, within 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  // "0" passes but "01" is refused. from_chars then refuses values past 64 bits, such as a
  // twenty-digit number above 2^64-1.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool identifier_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '-';
    if (!ok) return false;
  }
  return true;
}

// Always yields at least one part: "" gives {""} and "1..2" gives {"1","","2"}, so empty pieces
// reach the character checks and are refused there.
std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(by);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Two numeric identifiers compare by length, then text. This equals numeric order only because
// leading zeros are refused, so "9" < "10". A numeric identifier ranks below any alphanumeric one.
// Alphanumeric ones compare in ASCII order, so "Beta" < "alpha".
std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  Version v;
  // The build is split off first because its identifiers may hold '-'. In "1.0.0+exp-sha", looking
  // for '-' first would read "sha" as a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    for (std::string_view id : split(build, '.'))
      if (!identifier_chars(id)) return std::nullopt;
    v.build = build;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split(text.substr(dash + 1), '.')) {
      // A numeric pre-release identifier with a leading zero, such as "rc.01", is refused. "0a"
      // still passes as alphanumeric.
      if (!identifier_chars(id) || (all_digits(id) && !number(id))) return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string Version::text() const {
  std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  // '-' goes before the first identifier and '.' between the others. Parsing "v1.2.3-rc.1+abc"
  // prints back as "1.2.3-rc.1+abc".
  for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? '-' : '.') + pre[i];
  if (!build.empty()) out += '+' + build;
  return out;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release is above each of its pre-releases.
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // When one list is a prefix of the other, the longer one ranks higher: "1.0.0-rc" <
  // "1.0.0-rc.1".
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
    if (auto c = compare_identifiers(a.pre[i], b.pre[i]); c != 0) return c;
  return a.pre.size() <=> b.pre.size();
}

}  // namespace tarnix::update
