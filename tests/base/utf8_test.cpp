#include "base/utf8.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnix {
namespace {

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"  a b \n", "a b"},
      {"\xE2\x80\x83\xC2\xA0word\xE3\x80\x80", "word"},  // em space, no-break space, ideographic
      {"\xE2\x80\x8Bword", "\xE2\x80\x8Bword"},        // zero-width space is not white space
      {" \t\r\n\v\f", ""},
      {"", ""},
      {"\xFF x \xFF", "\xFF x \xFF"},
      {"\u00a0\u2003\u3000caf\u00e9\u202f\u2029\u0085", "caf\u00e9"},
      {"\u200bx\ufeff", "\u200bx\ufeff"},  // nor are the zero-width space and the byte-order mark
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_unicode_whitespace(in), out) << in;
}

TEST(Utf8, ReplacesEachInvalidSequenceByOneReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xF0\x9F\x98", r},                 // a cut-off sequence is one maximal subpart
      {"\xF0\x9F\x98" "a", r + "a"},
      {"\xC0\xAF", r + r},                 // overlong form: two
      {"\xED\xA0\x80", r + r + r},         // surrogate: three
      {"\xE2\x82", r},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out) << in;
    EXPECT_EQ(is_valid_utf8(in), in == out) << in;
  }
}

}  // namespace
}  // namespace tarnix
