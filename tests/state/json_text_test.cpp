#include "state/json_text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tarnix::state {
namespace {

TEST(JsonText, NumbersAreShortestRoundTripWithPointZeroWhenWhole) {
  const struct {
    Json value;
    const char* text;
  } cases[] = {
      {10.0, "10.0"},
      {0.15, "0.15"},
      {5, "5"},
      {-7, "-7"},
      {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
      {-0.0, "-0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1e300, "1e+300"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact_text(c.value), c.text);
    const double back = std::strtod(c.text, nullptr);
    if (c.value.is_number_float() && std::isfinite(c.value.get<double>())) {
      EXPECT_EQ(back, c.value.get<double>()) << c.text;
    }
  }
}

TEST(JsonText, StringsEscapeQuotesBackslashesAndControlsOnlyAndReplaceBadUtf8) {
  EXPECT_EQ(compact_text(Json("q\" b\\ \n\r\t\b\f \x01\x1f \x7f é ✓ 😀")),
            "\"q\\\" b\\\\ \\n\\r\\t\\b\\f \\u0001\\u001f \x7f é ✓ 😀\"");
  EXPECT_EQ(compact_text(Json("a\xff" "b\xe2\x82")), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
}

TEST(JsonText, PrettyFormIndentsTwoSpacesSortsKeysAndEndsWithoutNewline) {
  const Json tree = {{"b", Json::array({1, Json::object(), Json::array()})},
                     {"a", {{"z", true}, {"y", nullptr}}},
                     {"c", Json::array()}};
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
  OrderedJson tree = OrderedJson::object();
  tree["z"] = 1;
  tree["a"] = "x";
  EXPECT_EQ(compact_text(tree), R"({"z":1,"a":"x"})");
}

TEST(JsonText, ParserRejectsDuplicateKeysAtAnyDepthUnlessAskedToKeepTheLast) {
  EXPECT_FALSE(parse_json_text(R"({"a":1,"a":2})", DuplicateKeys::Reject));
  EXPECT_FALSE(parse_json_text(R"([{"x":{"k":1,"k":1}}])", DuplicateKeys::Reject));
  EXPECT_FALSE(parse_json_text(R"({"":1,"":2})", DuplicateKeys::Reject));
  EXPECT_TRUE(parse_json_text(R"([{"a":1},{"a":2}])", DuplicateKeys::Reject));
  EXPECT_TRUE(parse_json_text(R"({"a":{"a":1}})", DuplicateKeys::Reject));
  const auto last = parse_json_text(R"({"a":1,"a":2})", DuplicateKeys::LastWins);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, (Json{{"a", 2}}));
}

TEST(JsonText, ParserAllowsOnlyWhiteSpaceAroundTheValue) {
  EXPECT_TRUE(parse_json_text(" \t\r\n[] \n", DuplicateKeys::Reject));
  EXPECT_FALSE(parse_json_text("[] x", DuplicateKeys::Reject));
  EXPECT_FALSE(parse_json_text("{} {}", DuplicateKeys::Reject));
  EXPECT_FALSE(parse_json_text("", DuplicateKeys::Reject));
  EXPECT_FALSE(parse_json_text("\xEF\xBB\xBF[]", DuplicateKeys::Reject));
  EXPECT_FALSE(parse_json_text("[\"\xff\"]", DuplicateKeys::Reject));
}

}  // namespace
}  // namespace tarnix::state
