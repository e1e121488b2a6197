// Texts built to break a reader: nesting 100,000 levels deep, and a NUL byte followed by more
// text. Each reader of a whole file's text finds them malformed, like any other bad text, and
// none of them crashes.

#include <functional>
#include <ostream>
#include <string_view>

#include <gtest/gtest.h>

#include "state/json_text.h"
#include "state/records.h"
#include "state/settings.h"
#include "state/testing/hostile_json.h"

namespace tarnix::state {
namespace {

using namespace std::string_view_literals;
using testkit::kDeep;
using testkit::nested;
using testkit::Nesting;
using testkit::with_nul;

// Wraps any text reader in one shape. The record it reads is dropped, and only success or the
// error message is kept, so one parameterised test can run all four readers.
template <class Reader>
std::function<Read<bool>(std::string_view)> reader(Reader read) {
  return [read](std::string_view text) -> Read<bool> {
    auto record = read(text);
    if (!record) return unexpected(record.error());
    return true;
  };
}

const auto settings = reader(settings_raw_from_text);
const auto prompts = reader(prompts_from_text);
const auto history = reader(history_from_text);
const auto onboarding = reader(onboarding_from_text);

// Builds a one-prompt list text with the given raw JSON spliced in as the provider member. A
// hostile value then sits inside an otherwise well-formed record.
std::string prompt_list(const std::string& provider) {
  return R"([{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"N","systemPrompt":"S","provider":)" +
         provider +
         R"(,"model":"m","inputMode":"text","outputMode":"paste","isActive":true,"isDefault":false}])";
}

// Builds a one-entry history list text with the given raw JSON as the last member, inputMode, so
// nothing follows the hostile value inside the record.
std::string history_list(const std::string& input_mode) {
  return R"([{"id":"00000000-0000-4000-8000-000000000001","timestamp":"2024-03-01T10:00:00Z",)"
         R"("promptId":"00000000-0000-4000-8000-000000000002","inputText":"i","outputText":"o",)"
         R"("provider":"ollama","model":"m","isError":false,"inputMode":)" +
         input_mode + "}]";
}

struct HostileCase {
  std::string what;
  std::function<Read<bool>(std::string_view)> read;
  std::string text;
  // True marks a case the reader must accept. The default, false, expects a failure.
  bool reads = false;
};

// Lets gtest show a failing case by its description instead of dumping its 100,000-level text.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.what; }

class HostileText : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileText, IsMalformedLikeAnyOtherBadText) {
  const HostileCase& c = GetParam();
  const auto read = c.read(c.text);
  if (c.reads) {
    EXPECT_TRUE(read) << read.error();
  } else {
    ASSERT_FALSE(read);
    // The cap on message length shows the error does not echo the text. A 100,000-level text would
    // far exceed 300 bytes.
    EXPECT_LT(read.error().size(), 300u)
        << "no message carries the value: " << read.error().substr(0, 300);
  }
}

std::vector<HostileCase> hostile_cases() {
  std::vector<HostileCase> cases;
  for (const Nesting kind : {Nesting::Arrays, Nesting::Objects}) {
    const std::string shape = kind == Nesting::Arrays ? " arrays" : " objects";
    const std::string deep = nested(kDeep, kind);
    const std::string deep_by_one =
        nested(kMaxJsonNesting, kind);  // as a member: one past the bound
    // As a member, this value brings the whole text to exactly kMaxJsonNesting levels, which the
    // parser accepts. The case built from it is the one expected to read.
    const std::string deepest_allowed = nested(kMaxJsonNesting - 1, kind);
    cases.insert(
        cases.end(),
        {
            {"settings, the whole file" + shape, settings, deep},
            {"settings, a position member" + shape, settings,
             R"({"resultPanelPosition":)" + deep + "}"},
            {"settings, a position member one past the bound" + shape, settings,
             R"({"statusPillPosition":)" + deep_by_one + "}"},
            {"settings, a position member at the bound falls back" + shape, settings,
             R"({"statusPillPosition":)" + deepest_allowed + "}", true},
            {"settings, a sound member" + shape, settings, R"({"startSound":)" + deep + "}"},
            {"settings, a sound member as a one-member object" + shape, settings,
             R"({"startSound":{"pop":)" + deep + "}}"},
            {"settings, an unknown member" + shape, settings, R"({"someFutureKey":)" + deep + "}"},
            {"prompts, the whole file" + shape, prompts, deep},
            {"prompts, a provider member" + shape, prompts, prompt_list(deep)},
            {"prompts, a provider member as a one-member object" + shape, prompts,
             prompt_list(R"({"google":)" + deep + "}")},
            {"history, the whole file" + shape, history, deep},
            {"history, an input mode member" + shape, history, history_list(deep)},
            {"history, an input mode member as a one-member object" + shape, history,
             history_list(R"({"voice":)" + deep + "}")},
            {"onboarding, the whole file" + shape, onboarding, deep},
            {"onboarding, its member" + shape, onboarding, R"({"completed":)" + deep + "}"},
        });
  }
  // Each NUL case is paired with the same text without the NUL, marked to read, so the NUL alone
  // is what makes the text fail.
  cases.insert(
      cases.end(),
      {
          // A NUL byte ends nothing: what follows it is read, and makes the text malformed.
          {"settings, well formed", settings, R"({"historyEnabled":false})", true},
          {"settings, NUL and more after it", settings,
           with_nul(R"({"historyEnabled":false})", "junk")},
          {"settings, NUL alone after it", settings, with_nul(R"({"historyEnabled":false})")},
          {"prompts, an empty list", prompts, "[]", true},
          {"prompts, an empty list, NUL and more after it", prompts, std::string("[]\0garbage"sv)},
          {"prompts, a list, NUL and more after it", prompts,
           prompt_list(R"("openai")") + std::string("\0[]"sv)},
          {"history, a list", history, history_list(R"("voice")"), true},
          {"history, a list, NUL and more after it", history,
           history_list(R"("voice")") + std::string("\0x"sv)},
          {"history, an empty list, NUL and more after it", history, std::string("[]\0[]"sv)},
          {"onboarding, completed", onboarding, R"({"completed":true})", true},
          {"onboarding, completed, NUL and more after it", onboarding,
           with_nul(R"({"completed":true})", "junk")},
      });
  return cases;
}

// Derives each test name from its description, turning every character that is not a letter or
// digit into an underscore, since gtest names allow only those.
INSTANTIATE_TEST_SUITE_P(Readers, HostileText, testing::ValuesIn(hostile_cases()),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           std::string name;
                           for (const char c : info.param.what) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

// The page argument of update_settings is a value already parsed, so never deeper than the
// bound; the readers of values still write no value into their messages.
TEST(HostileValues, ReaderMessagesNameNoValue) {
  Json deepest = Json::array();
  // Each pass wraps the array in another, so after kMaxJsonNesting - 2 passes `deepest` is
  // kMaxJsonNesting - 1 arrays deep. It is built as a value and never parsed, so the text bound
  // never applies to it.
  for (int i = 0; i < kMaxJsonNesting - 2; ++i) deepest = Json::array({std::move(deepest)});
  const Json settings_arg = {{"errorSound", {{"none", deepest}}}, {"resultPanelPosition", deepest}};
  const auto read = deserialize_settings_arg(settings_arg);
  ASSERT_FALSE(read);
  // The message names the member and the kinds of value found, and none of the deep array's
  // content.
  EXPECT_EQ(read.error(),
            "settings: member `errorSound`: expected a sound name or an object {\"name\": null}, "
            "found an "
            "object whose member \"none\" is an array");
  EXPECT_FALSE(position_from_value(deepest));
  EXPECT_EQ(position_from_value(deepest).error(),
            "expected a position name or an object {\"name\": null}, found an array");
}

}  // namespace
}  // namespace tarnix::state
