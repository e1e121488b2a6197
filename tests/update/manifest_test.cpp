/*
 * Checks the manifest readers against literal inputs. parse_version must order versions the way
 * semantic versioning does and refuse malformed text. parse_rfc3339 and date_text together must
 * turn timestamps into one announced text form. read_manifest must pick the release for a named
 * platform, or refuse with kInvalidManifest or with a text naming the missing platform. Each test
 * only feeds inputs and compares results, so no state passes between them.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

namespace tarnix::update {
namespace {

TEST(Version, OrdersAsSemanticVersioningDoes) {
  // Each is below the next.
  const char* ascending[] = {"0.1.9",      "0.2.0-alpha",  "0.2.0-alpha.1", "0.2.0-alpha.beta",
                             "0.2.0-beta", "0.2.0-beta.2", "0.2.0-beta.11", "0.2.0-rc.1",
                             "0.2.0",      "0.2.1",        "0.10.0",        "1.0.0"};
  // Only neighbours are compared; with every adjacent pair strictly ascending, the whole list is
  // ordered. Pairs such as 0.2.0-beta.2 < 0.2.0-beta.11 and 0.2.0 < 0.10.0 require numeric, not
  // textual, comparison.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_version(ascending[i]), b = parse_version(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(*a, *b) << ascending[i] << " < " << ascending[i + 1];
  }
  EXPECT_EQ(*parse_version("vv1.2.3+build.5"), *parse_version("1.2.3"));
  EXPECT_EQ(parse_version("v1.2.3-rc.1+b")->text(), "1.2.3-rc.1+b");
  // Refused are empty parts, too few or too many numbers, leading zeros in a number or a numeric
  // prerelease identifier, a lone - or +, and a major number too large to hold.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+",
                          "-1.2.3", "1..3", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

// The expected texts show the form: the hour without a leading zero, and at least one and at most
// nine fraction digits, so 1234567891 is cut to 123456789. The offset is written as ±hh:mm:ss,
// with -00:00 shown as +00:00:00. A lowercase t or z, or a space in place of T, is accepted.
TEST(DateText, FollowsTheAnnouncedForm) {
  struct Case {
    const char* rfc3339;
    const char* text;
  } cases[] = {
      {"2025-03-02T12:00:00Z", "2025-03-02 12:00:00.0 +00:00:00"},
      {"2025-03-02t09:05:07.250z", "2025-03-02 9:05:07.25 +00:00:00"},
      {"2024-02-29T00:00:00.000000001+05:30", "2024-02-29 0:00:00.000000001 +05:30:00"},
      {"1999-12-31T23:59:59.1234567891-08:00", "1999-12-31 23:59:59.123456789 -08:00:00"},
      {"2025-03-02 12:00:00-00:00", "2025-03-02 12:00:00.0 +00:00:00"},
  };
  for (const Case& c : cases) {
    auto t = parse_rfc3339(c.rfc3339);
    ASSERT_TRUE(t) << c.rfc3339;
    EXPECT_EQ(date_text(*t), c.text) << c.rfc3339;
  }
  // Refused are a missing time or offset, 29 February in a non-leap year, month 13, hour 24,
  // missing seconds, an empty fraction, a one-digit or 24 offset hour, and trailing text.
  for (const char* bad : {"", "2025-03-02", "2025-03-02T12:00:00", "2025-02-29T00:00:00Z",
                          "2025-13-01T00:00:00Z", "2025-03-02T24:00:00Z", "2025-03-02T12:00Z",
                          "2025-03-02T12:00:00.Z", "2025-03-02T12:00:00+2:00",
                          "2025-03-02T12:00:00+24:00", "2025-03-02T12:00:00Zjunk", "March 2, 2025"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

TEST(Manifest, ReadsTheReleaseForThisPlatform) {
  const std::string platform(*this_platform());
  EXPECT_TRUE(platform == "linux-x86_64" || platform == "linux-aarch64");

  // With a platforms object, the entry named by the second argument supplies url and signature,
  // and unknown keys such as extra are ignored.
  auto full =
      read_manifest(R"({"version":"v1.2.3","notes":"Fixes","pub_date":"2025-03-02T12:00:00Z",
      "platforms":{"linux-x86_64":{"url":"http://a/x86","signature":"c2ln"},
                   "linux-aarch64":{"url":"http://a/arm","signature":"c2ln"}},"extra":[1]})",
                    "linux-aarch64");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->version.text(), "1.2.3");
  EXPECT_EQ(full->notes, "Fixes");
  EXPECT_EQ(date_text(*full->pub_date), "2025-03-02 12:00:00.0 +00:00:00");
  EXPECT_EQ(full->url, "http://a/arm");
  EXPECT_EQ(full->signature, "c2ln");

  // Without platforms, url and signature come from the top level, a name field is read as the
  // version, and the platform argument does not matter.
  auto bare =
      read_manifest(R"({"name":"0.3.0","url":"http://a/any","signature":"s"})", "linux-x86_64");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->version.text(), "0.3.0");
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->pub_date);
  EXPECT_EQ(bare->url, "http://a/any");
}

TEST(Manifest, RefusesWhatIsNotAManifestForThisPlatform) {
  // Every refusal but the missing platform yields the same kInvalidManifest text, so a caller
  // cannot tell bad JSON from a bad field.
  const std::string invalid = kInvalidManifest;
  struct Case {
    std::string body;
    std::string text;
  } cases[] = {
      {"not json", invalid},
      {"[]", invalid},
      {R"({"version":"1.0.0","url":"u","signature":"s","x":)" + std::string(300, '[') +
           std::string(300, ']') + "}",
       invalid},                                    // nested deeper than any reader walks
      {R"({"url":"u","signature":"s"})", invalid},  // no version
      {R"({"version":"1.x","url":"u","signature":"s"})", invalid},
      {R"({"version":1,"url":"u","signature":"s"})", invalid},
      {R"({"version":"1.0.0","pub_date":"yesterday","url":"u","signature":"s"})", invalid},
      {R"({"version":"1.0.0","notes":7,"url":"u","signature":"s"})", invalid},
      {R"({"version":"1.0.0","url":"u"})", invalid},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})", invalid},
      {R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
       "the platform `linux-x86_64` was not found in the response `platforms` object"},
  };
  for (const Case& c : cases) {
    auto read = read_manifest(c.body, "linux-x86_64");
    ASSERT_FALSE(read) << c.body;
    EXPECT_EQ(read.error(), c.text) << c.body;
  }
}

}  // namespace
}  // namespace tarnix::update
