/*
 * Tests the JSON text layer. It covers how compact_text and pretty_text write numbers, strings and
 * objects, how parse_json_text reads a whole text under either duplicate-key rule, and how
 * quoted_excerpt cuts long strings. Numbers are written in plain decimal with no exponent, whole
 * doubles end in ".0", and NaN and infinity are written as null. Each finite double reads back to
 * the same value and sign. A table of malformed texts checks that the parser rejects them with a
 * short message: trailing data, a byte-order mark, bad UTF-8, NUL bytes, nesting past
 * kMaxJsonNesting and more than kMaxJsonValues values.
 */
#include "state/json_text.h"

#include <cmath>
#include <limits>
#include <string_view>

#include <gtest/gtest.h>

#include "state/settings.h"
#include "state/testing/hostile_json.h"

namespace tarnix::state {
namespace {

TEST(JsonText, NumbersAreShortestRoundTripInPlainDecimalWithPointZeroWhenWhole) {
  // Pairs each value with the exact text both writers must give it, so integers, doubles and
  // non-finite values are checked together.
  const struct {
    Json value;
    std::string text;
  } cases[] = {
      {10.0, "10.0"},
      {0.15, "0.15"},
      {5, "5"},
      {-7, "-7"},
      {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
      {std::int64_t{-9223372036854775807 - 1}, "-9223372036854775808"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"},
      {-1.5e-7, "-0.00000015"},
      // Never an exponent, however large or small.
      {100000.0, "100000.0"},
      {1e16, "10000000000000000.0"},
      {1.5e20, "150000000000000000000.0"},
      {1e23, "100000000000000000000000.0"},
      {0.0001, "0.0001"},
      {1e-05, "0.00001"},
      {1e300, "1" + std::string(300, '0') + ".0"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0') + ".0"},
      {-std::numeric_limits<double>::max(), "-17976931348623157" + std::string(292, '0') + ".0"},
      {std::numeric_limits<double>::min(), "0." + std::string(307, '0') + "22250738585072014"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    // The trace is cut to 40 characters, because some expected texts, such as those for 1e300 and
    // the largest double, run past 300.
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(compact_text(c.value), c.text);
    // Inside a one-element array the pretty form puts the value alone on a line indented two
    // spaces, so a number is written the same way in both forms.
    EXPECT_EQ(pretty_text(Json::array({c.value})), "[\n  " + c.text + "\n]");
    // Only finite doubles are read back. NaN and infinity become null, which cannot restore them,
    // and integers are not floats.
    if (c.value.is_number_float() && std::isfinite(c.value.get<double>())) {
      // Valid JSON that reads back to the same double.
      const auto back = parse_json_text(c.text, DuplicateKeys::Reject);
      ASSERT_TRUE(back) << back.error();
      ASSERT_TRUE(back->is_number_float());
      EXPECT_EQ(back->get<double>(), c.value.get<double>());
      // The sign is checked on its own because -0.0 == 0.0 compares equal, so only signbit tells
      // them apart.
      EXPECT_EQ(std::signbit(back->get<double>()), std::signbit(c.value.get<double>()));
    }
  }
}

TEST(JsonText, SettingsWriteWholeFloatsInPlainDecimal) {
  AppSettings settings;
  settings.overlay_duration = 100000;
  settings.hold_to_record_debounce = 0.0001;
  // The page form is compact: a whole 100000 gains ".0", and 0.0001 keeps plain decimal, with no
  // space after the colon.
  EXPECT_NE(serialize_settings(settings).find(R"("overlayDuration":100000.0,)"), std::string::npos);
  EXPECT_NE(serialize_settings(settings).find(R"("holdToRecordDebounce":0.0001,)"),
            std::string::npos);
  const std::string file = pretty_text(to_file_json(settings));
  // The file form is pretty, so the same member appears with a space after its colon.
  EXPECT_NE(file.find(R"("overlayDuration": 100000.0,)"), std::string::npos) << file;
  const auto back = settings_raw_from_text(file);
  ASSERT_TRUE(back) << back.error();
  // Reading the file form back must give settings equal to the ones written.
  EXPECT_EQ(back->into_settings(), settings);
}

TEST(JsonText, StringsEscapeQuotesBackslashesAndControlsOnlyAndReplaceBadUtf8) {
  EXPECT_EQ(compact_text(Json("q\" b\\ \n\r\t\b\f \x01\x1f \x7f é ✓ 😀")),
            "\"q\\\" b\\\\ \\n\\r\\t\\b\\f \\u0001\\u001f \x7f é ✓ 😀\"");
  // A lone 0xff byte and a truncated three-byte sequence each become one U+FFFD replacement
  // character, written as its three UTF-8 bytes.
  EXPECT_EQ(compact_text(Json("a\xff" "b\xe2\x82")), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
}

TEST(JsonText, PrettyFormIndentsTwoSpacesSortsKeysAndEndsWithoutNewline) {
  const Json tree = {{"b", Json::array({1, Json::object(), Json::array()})},
                     {"a", {{"z", true}, {"y", nullptr}}},
                     {"c", Json::array()}};
  // Keys come out sorted, a, b, c, although the tree was built b, a, c. Empty containers stay on
  // one line as {} and [], and no newline follows the closing brace.
  EXPECT_EQ(pretty_text(tree),
            "{\n"
            "  \"a\": {\n"
            "    \"y\": null,\n"
            "    \"z\": true\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"c\": []\n"
            "}");
  EXPECT_EQ(pretty_text(Json::object()), "{}");
  EXPECT_EQ(compact_text(tree), R"({"a":{"y":null,"z":true},"b":[1,{},[]],"c":[]})");
}

TEST(JsonText, PageFormKeepsInsertionOrder) {
  // An OrderedJson keeps members in insertion order, unlike Json, which sorts them. So "z" is
  // written before "a".
  OrderedJson tree = OrderedJson::object();
  tree["z"] = 1;
  tree["a"] = "x";
  EXPECT_EQ(compact_text(tree), R"({"z":1,"a":"x"})");
}

// An object of `count` members "k0", "k1", ..., then `extra` members after them.
std::string object_of(int count, const std::string& extra = "") {
  std::string text = "{";
  // For example, object_of(2, ",\"x\":9") gives {"k0":0,"k1":1,"x":9}.
  for (int i = 0; i < count; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + extra + "}";
}

TEST(JsonText, ParserRejectsDuplicateKeysAtAnyDepthUnlessAskedToKeepTheLast) {
  struct Case {
    std::string text;
    const char* duplicate;  // the member named; none: the text reads
  };
  // Objects of 16, 17, 40 and 1000 members repeat a key at their start, middle or end. Sibling
  // objects reuse keys freely, so the check must keep one set of keys per open object.
  const Case cases[] = {
      {R"({"a":1,"a":2})", "\"a\""},
      {R"([{"x":{"k":1,"k":1}}])", "\"k\""},
      {R"({"":1,"":2})", "\"\""},
      {R"({"a":1,"b":1,"a":2,"b":2})", "\"a\""},  // the first key seen twice
      {R"([{"a":1},{"a":2}])", nullptr},
      {R"({"a":{"a":1}})", nullptr},
      // Siblings at one depth and objects after a closed one start afresh.
      {R"([{"x":{"k":1,"j":2}},{"x":{"k":1}},{"j":{"k":1},"k":{"j":1}}])", nullptr},
      {R"([{"a":1,"b":{"c":1}},{"b":1,"c":{"d":1},"b":2}])", "\"b\""},
      // Objects of many members.
      {object_of(1000), nullptr},
      {object_of(1000, R"(,"k500":0)"), "\"k500\""},
      {object_of(17, R"(,"k16":0)"), "\"k16\""},
      {object_of(16, R"(,"k0":0)"), "\"k0\""},
      {"[" + object_of(40) + "," + object_of(3) + "," + object_of(40) + "]", nullptr},
      {"[" + object_of(40) + "," + object_of(3, R"(,"k1":0)") + "]", "\"k1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    const auto read = parse_json_text(c.text, DuplicateKeys::Reject);
    if (c.duplicate == nullptr) {
      EXPECT_TRUE(read) << read.error();
    } else {
      ASSERT_FALSE(read);
      // The message quotes the repeated key and nothing else of the text.
      EXPECT_EQ(read.error(), std::string("duplicate member ") + c.duplicate);
    }
    // Every case, duplicate or not, reads when the last duplicate is allowed to win.
    EXPECT_TRUE(parse_json_text(c.text, DuplicateKeys::LastWins));
  }
  const auto last = parse_json_text(R"({"a":1,"a":2})", DuplicateKeys::LastWins);
  ASSERT_TRUE(last);
  // Under LastWins the later value, 2, replaces the earlier one.
  EXPECT_EQ(*last, (Json{{"a", 2}}));
}

using namespace std::string_view_literals;
using testkit::kDeep;
using testkit::nested;
using testkit::Nesting;
using testkit::with_nul;

struct ParseCase {
  const char* what;
  std::string text;
  const char* error;  // part of the failure's description; none: the text reads
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.what; }

class Parsing : public testing::TestWithParam<ParseCase> {};

TEST_P(Parsing, ReadsTheWholeTextOrSaysWhatIsWrong) {
  const ParseCase& c = GetParam();
  // Each case must give the same outcome under both rules, since no text in the table depends on
  // duplicate keys.
  for (const auto duplicates : {DuplicateKeys::Reject, DuplicateKeys::LastWins}) {
    const auto read = parse_json_text(c.text, duplicates);
    if (c.error == nullptr) {
      EXPECT_TRUE(read) << read.error();
    } else {
      ASSERT_FALSE(read);
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
      // Several texts run to 100,000 bytes, so the 200-byte cap shows the message describes the
      // fault without quoting the input.
      EXPECT_LT(read.error().size(), 200u) << "no message carries the text";
    }
  }
}

// Both expected fragments are built from the bounds themselves, so the cases keep matching if a
// bound changes.
const std::string kTooDeep = "nest deeper than " + std::to_string(kMaxJsonNesting) + " levels";

const std::string kTooMany = "more than " + std::to_string(kMaxJsonValues) + " values";

// An array of `values` values in all: itself, then zeros.
std::string zeros(std::size_t values) {
  std::string text = "[";
  // The array counts as one value. So zeros(3) gives "[0,0]", three values, and zeros(1) gives
  // "[]".
  for (std::size_t i = 1; i < values; ++i) text += i == 1 ? "0" : ",0";
  return text + "]";
}

// Each case names a fault and a fragment its error must contain. NUL cases build their text from
// string_view literals, so the NUL and everything after it stay in the string.
const ParseCase kParseCases[] = {
    // White space only around the value.
    {"white space around", " \t\r\n[] \n", nullptr},
    {"a character after", "[] x", "parse error"},
    {"a second value after", "{} {}", "parse error"},
    {"nothing", "", "parse error"},
    {"a byte-order mark", "\xEF\xBB\xBF[]", "byte-order mark"},
    {"bytes that are not UTF-8", "[\"\xff\"]", "parse error"},
    {"a long string that is not UTF-8", "[\"" + std::string(100000, 'x') + "\xff\"]",
     "parse error"},
    {"a long literal after the value", "[] " + std::string(100000, 'x'), "parse error"},
    // A NUL byte ends nothing: the whole byte range is read.
    {"NUL after an array", std::string("[]\0garbage"sv), "a NUL byte at offset 2"},
    {"NUL after an object", with_nul(R"({"completed":true})", "junk"), "a NUL byte at offset 18"},
    {"NUL at the end", std::string("{}\0"sv), "a NUL byte at offset 2"},
    {"NUL after white space", std::string("[] \n\0"sv), "a NUL byte at offset 4"},
    {"NUL first", std::string("\0[]"sv), "a NUL byte at offset 0"},
    {"NUL between elements", std::string("[1,\0 2]"sv), "a NUL byte at offset 3"},
    {"NUL inside a string", std::string("[\"a\0b\"]"sv), "a NUL byte at offset 3"},
    {"an escaped NUL is a character like any other", R"(["a\u0000b"])", nullptr},
    // Nesting: generous for real data, bounded before the tree is built.
    {"arrays at the bound", nested(kMaxJsonNesting), nullptr},
    {"objects at the bound", nested(kMaxJsonNesting, Nesting::Objects), nullptr},
    {"arrays one past the bound", nested(kMaxJsonNesting + 1), kTooDeep.c_str()},
    {"objects one past the bound", nested(kMaxJsonNesting + 1, Nesting::Objects), kTooDeep.c_str()},
    {"100,000 arrays", nested(kDeep), kTooDeep.c_str()},
    {"100,000 objects", nested(kDeep, Nesting::Objects), kTooDeep.c_str()},
    {"100,000 levels, arrays and objects mixed",
     [] {
       std::string text;
       // Each round adds an array and an object, two levels, so kDeep / 2 rounds nest about kDeep
       // levels deep, alternating the two kinds.
       for (std::size_t i = 0; i < kDeep / 2; ++i) text += R"([{"a":)";
       text += "0";
       for (std::size_t i = 0; i < kDeep / 2; ++i) text += "}]";
       return text;
     }(),
     kTooDeep.c_str()},
    {"100,000 levels beside a duplicate key",
     R"({"a":1,"a":)" + nested(kDeep, Nesting::Objects) + "}", kTooDeep.c_str()},
    // Reading stops at the first level past the bound: what comes after is never scanned.
    {"100,000 levels never closed", std::string(kDeep, '['), kTooDeep.c_str()},
    {"100,000 levels, then trailing text", nested(kDeep) + " x", kTooDeep.c_str()},
    {"one level past the bound, then garbage", std::string(kMaxJsonNesting + 1, '[') + "}x",
     kTooDeep.c_str()},
    {"garbage, then too deep", "[1 x" + nested(kDeep), "parse error"},
    // Values: tiny ones cost a tree node each, so their number is bounded too.
    {"values at the bound", zeros(kMaxJsonValues), nullptr},
    {"one value past the bound", zeros(kMaxJsonValues + 1), kTooMany.c_str()},
    {"empty objects past the bound",
     "[" +
         [] {
           std::string objects = "{}";
           // kMaxJsonValues empty objects plus the outer array make kMaxJsonValues + 1 values, one
           // past the bound, while the nesting is only two levels.
           for (std::size_t i = 1; i < kMaxJsonValues; ++i) objects += ",{}";
           return objects;
         }() +
         "]",
     kTooMany.c_str()},
};

INSTANTIATE_TEST_SUITE_P(JsonText, Parsing, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) {
                           std::string name;
                           // Same naming rule as the hostile-text suite: each character that is
                           // not a letter or digit becomes an underscore.
                           for (const char* c = info.param.what; *c; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

TEST(JsonText, ExcerptsCutLongTextsAtACharacterBoundary) {
  EXPECT_EQ(quoted_excerpt("short \"one\""), R"("short \"one\"")");
  // A text of exactly kExcerptBytes bytes is quoted whole, with no ellipsis.
  EXPECT_EQ(quoted_excerpt(std::string(kExcerptBytes, 'x')),
            "\"" + std::string(kExcerptBytes, 'x') + "\"");
  // A longer text keeps its first kExcerptBytes bytes, followed by "…" inside the quotes.
  EXPECT_EQ(quoted_excerpt(std::string(100000, 'x')),
            "\"" + std::string(kExcerptBytes, 'x') + "\u2026\"");
  // "é" is two bytes: the cut falls before the one it would split.
  const std::string accents = std::string(kExcerptBytes - 1, 'x') + "\u00e9\u00e9";
  // The x's fill bytes 0 to kExcerptBytes - 2. The first "é" would take bytes kExcerptBytes - 1
  // and kExcerptBytes, one byte past the limit, so the excerpt keeps only the x's.
  EXPECT_EQ(quoted_excerpt(accents), "\"" + std::string(kExcerptBytes - 1, 'x') + "\u2026\"");
}

}  // namespace
}  // namespace tarnix::state
