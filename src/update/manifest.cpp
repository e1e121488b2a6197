/*
 * Parses the update endpoint's JSON into a Release for one platform and formats its timestamps.
 * read_manifest reads text fields through optional_text and required_text, which throw on a wrong
 * type, so one catch turns any malformed field into kInvalidManifest. pub_date goes through
 * parse_rfc3339, a scanner built on digits and expect that move one shared cursor forward.
 * date_text writes a Timestamp back out, and this_platform and release_comment give the platform
 * key and the expected trusted comment.
 */
#include "update/manifest.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "state/json_text.h"

namespace tarnix::update {
namespace {

using nlohmann::json;

// Reads `count` digits at `at`, moving past them.
std::optional<int> digits(std::string_view s, std::size_t& at, std::size_t count) {
  // The end is checked first so s[at + i] never reads past the text; with at most four digits the
  // int cannot overflow, and on failure `at` is left where it was.
  if (s.size() < at + count) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = s[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += count;
  return value;
}

// Consumes `c` only when it comes next; otherwise `at` stays put and the caller gives up.
bool expect(std::string_view s, std::size_t& at, char c) {
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2024 and 2000 are leap years, 1900 is not. The month must be 1 to 12, which
  // parse_rfc3339 tests before calling this.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::optional<std::string> optional_text(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  // A present value that is not a string is a malformed manifest, not an absent field; the throw
  // is caught in read_manifest.
  if (!it->is_string()) throw std::invalid_argument(key);
  return it->get<std::string>();
}

std::string required_text(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) throw std::invalid_argument(key);
  return it->get<std::string>();
}

}  // namespace

std::optional<Timestamp> parse_rfc3339(std::string_view s) {
  Timestamp t;
  std::size_t at = 0;
  auto year = digits(s, at, 4);
  if (!year || !expect(s, at, '-')) return std::nullopt;
  auto month = digits(s, at, 2);
  if (!month || !expect(s, at, '-')) return std::nullopt;
  auto day = digits(s, at, 2);
  // A 't' or a space is accepted in place of 'T' between the date and the time.
  if (!day || at >= s.size() || (s[at] != 'T' && s[at] != 't' && s[at] != ' ')) return std::nullopt;
  ++at;
  auto hour = digits(s, at, 2);
  if (!hour || !expect(s, at, ':')) return std::nullopt;
  auto minute = digits(s, at, 2);
  if (!minute || !expect(s, at, ':')) return std::nullopt;
  auto second = digits(s, at, 2);
  if (!second) return std::nullopt;
  if (at < s.size() && s[at] == '.') {
    ++at;
    std::size_t count = 0;
    // Each fraction digit is worth a tenth of the one before: ".25" gives 2 × 100,000,000 + 5 ×
    // 10,000,000 = 250,000,000 ns.
    std::uint32_t scale = 100'000'000;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      t.nanosecond += static_cast<std::uint32_t>(s[at] - '0') * scale;  // past nine: dropped
      scale /= 10;
      ++at;
      ++count;
    }
    if (count == 0) return std::nullopt;
  }
  // A zone is required: a time with neither 'Z' nor an offset is refused.
  if (at >= s.size()) return std::nullopt;
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    const int sign = s[at] == '-' ? -1 : 1;
    ++at;
    auto oh = digits(s, at, 2);
    if (!oh || !expect(s, at, ':')) return std::nullopt;
    auto om = digits(s, at, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // "+02:00" gives 7200 and "-05:30" gives -19800.
    t.offset_seconds = sign * (*oh * 3600 + *om * 60);
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  // Ranges are checked only once the whole text has matched. The day is checked against its month,
  // so 2023-02-29 fails and 2024-02-29 passes, and a second of 60 is let through.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 60)
    return std::nullopt;
  t.year = *year;
  t.month = *month;
  t.day = *day;
  t.hour = *hour;
  t.minute = *minute;
  t.second = *second;
  return t;
}

std::string date_text(const Timestamp& t) {
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, "%09u", t.nanosecond);
  std::string frac(fraction);
  while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
  // The sign is printed separately and the magnitude is split into hours, minutes and seconds:
  // -19800 gives "-05:30:00".
  const int offset = t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds;
  char out[96];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:%02d", t.year, t.month,
                t.day, t.hour, t.minute, t.second, frac.c_str(), t.offset_seconds < 0 ? '-' : '+',
                offset / 3600, offset / 60 % 60, offset % 60);
  return out;
}

std::optional<std::string_view> this_platform() {
#if defined(__x86_64__)
  // Chosen at compile time from the processor the build targets.
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return std::nullopt;
#endif
}

std::string release_comment(const Version& version, std::string_view platform) {
  return "tarnix " + version.text() + " " + std::string(platform);
}

Result<Release, std::string> read_manifest(std::string_view body, std::string_view platform) {
  // Bounded nesting: a hostile body of brackets would otherwise cost a tree node per byte.
  state::Read<json> read = state::parse_json_text(body, state::DuplicateKeys::LastWins);
  // A body that does not parse, or parses to anything but an object, is refused before any field
  // is read.
  if (!read || !read->is_object()) return unexpected(std::string(kInvalidManifest));
  const json& j = *read;
  Release release;
  try {
    auto version = optional_text(j, "version");
    // "name" is used only when "version" is absent or null; a "version" that is not a string
    // throws instead of falling back.
    if (!version) version = optional_text(j, "name");
    if (!version) return unexpected(std::string(kInvalidManifest));
    auto parsed = parse_version(*version);
    if (!parsed) return unexpected(std::string(kInvalidManifest));
    release.version = std::move(*parsed);
    release.notes = optional_text(j, "notes");
    if (auto date = optional_text(j, "pub_date")) {
      // A pub_date that is present must parse; only an absent or null one leaves it empty.
      release.pub_date = parse_rfc3339(*date);
      if (!release.pub_date) return unexpected(std::string(kInvalidManifest));
    }
    // Once a non-null "platforms" is present, url and signature come only from this platform's
    // entry, and top-level ones are ignored.
    if (auto platforms = j.find("platforms"); platforms != j.end() && !platforms->is_null()) {
      if (!platforms->is_object()) return unexpected(std::string(kInvalidManifest));
      auto entry = platforms->find(std::string(platform));
      if (entry == platforms->end()) {
        // Only a missing platform gets its own text; every other fault gives kInvalidManifest.
        return unexpected("the platform `" + std::string(platform) +
                          "` was not found in the response `platforms` object");
      }
      if (!entry->is_object()) return unexpected(std::string(kInvalidManifest));
      release.url = required_text(*entry, "url");
      release.signature = required_text(*entry, "signature");
    } else {
      release.url = required_text(j, "url");
      release.signature = required_text(j, "signature");
    }
  } catch (const std::exception&) {
    // Every throw from the helpers, and any from the JSON library, ends here as the same
    // invalid-manifest text.
    return unexpected(std::string(kInvalidManifest));
  }
  return release;
}

}  // namespace tarnix::update
