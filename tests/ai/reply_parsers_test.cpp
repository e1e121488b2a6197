/*
 * Table-driven test of five reply parsers: OpenAI chat, Anthropic, Gemini, Ollama and OpenAI
 * transcription. Each case pairs a parser with a body and either the text it must yield or no
 * text, which means the parser must fail with AiError::invalid_response. The cases cover wrong
 * shapes and wrong types, a NUL or trailing bytes after the JSON, a leading byte-order mark, and
 * nesting far past state::kMaxJsonNesting. Nesting one level under that bound beside the reply is
 * still accepted.
 */
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ai/anthropic.h"
#include "ai/gemini.h"
#include "ai/ollama.h"
#include "ai/openai.h"
#include "state/json_text.h"
#include "state/testing/hostile_json.h"

namespace tarnix::ai {
namespace {

// One row of the table; parse points at any of the parsers, since they all share the signature
// AiResult(std::string_view).
struct ParserCase {
  const char* name;
  AiResult (*parse)(std::string_view);
  std::string body;
  std::optional<std::string> reply;  // none: InvalidResponse
};

using namespace std::string_view_literals;
using testkit::kDeep;
using testkit::nested;
using testkit::Nesting;
using testkit::with_nul;

// Bodies are built at run time because the hostile ones come from testkit helpers such as nested
// and with_nul.
std::vector<ParserCase> parser_cases() {
  auto* openai = &openai::parse_openai_response;
  auto* anthropic = &anthropic::parse_anthropic_response;
  auto* gemini = &gemini::parse_gemini_response;
  auto* ollama = &ollama::parse_ollama_response;
  auto* whisper = &openai::parse_transcription_response;
  // The cases show that only the first choice, candidate or part is read (the second, "x", is
  // ignored). Surrounding white space is trimmed, including U+3000 and U+00A0, and text made only
  // of blanks gives an empty reply rather than an error. A null, numeric or list value where text
  // belongs is rejected, as is an object where an array belongs.
  return {
      {"openai", openai, R"({"choices":[{"message":{"content":"  Hi there\n"}},{"x":1}]})", "Hi there"},
      {"openai blanks", openai, R"({"choices":[{"message":{"content":" \u3000\t"}}]})", ""},
      {"openai no choices", openai, R"({"choices":[]})", std::nullopt},
      {"openai null content", openai, R"({"choices":[{"message":{"content":null}}]})", std::nullopt},
      {"openai no message", openai, R"({"choices":[{}]})", std::nullopt},
      {"openai choices object", openai, R"({"choices":{"message":{"content":"x"}}})", std::nullopt},
      {"openai not json", openai, "Hi there", std::nullopt},
      {"openai json array", openai, R"([{"choices":[]}])", std::nullopt},
      {"anthropic", anthropic, R"({"content":[{"type":"text","text":"\u00a0Bonjour\r\n"}]})", "Bonjour"},
      {"anthropic empty content", anthropic, R"({"content":[]})", std::nullopt},
      {"anthropic text number", anthropic, R"({"content":[{"text":7}]})", std::nullopt},
      {"gemini", gemini, R"({"candidates":[{"content":{"parts":[{"text":"Hola"},{"text":"x"}]}}]})", "Hola"},
      {"gemini no candidates", gemini, R"({"promptFeedback":{}})", std::nullopt},
      {"gemini empty parts", gemini, R"({"candidates":[{"content":{"parts":[]}}]})", std::nullopt},
      {"ollama", ollama, R"({"model":"m","response":"\n Ciao ","done":true})", "Ciao"},
      {"ollama no response", ollama, R"({"done":true})", std::nullopt},
      {"ollama response list", ollama, R"({"response":["Ciao"]})", std::nullopt},
      {"whisper", whisper, R"({"text":" spoken words\n"})", "spoken words"},
      {"whisper blanks", whisper, R"({"text":"   "})", ""},
      {"whisper no text", whisper, R"({"language":"en"})", std::nullopt},
      {"whisper truncated", whisper, R"({"text":"cut)", std::nullopt},
      // The whole body is read, by the rules of every JSON text Tarnix reads.
      {"ollama, NUL and more after the body", ollama, with_nul(R"({"response":"Ciao"})", "junk"), std::nullopt},
      {"whisper, NUL after the body", whisper, with_nul(R"({"text":"words"})"), std::nullopt},
      {"ollama, a byte-order mark first", ollama, "\xEF\xBB\xBF" R"({"response":"Ciao"})", std::nullopt},
      {"openai, 100,000 arrays beside the reply", openai,
       R"({"choices":[{"message":{"content":"Hi"}}],"usage":)" + nested(kDeep) + "}", std::nullopt},
      {"anthropic, 100,000 objects as the reply", anthropic,
       R"({"content":[{"text":)" + nested(kDeep, Nesting::Objects) + "}]}", std::nullopt},
      {"gemini, 100,000 arrays as the body", gemini, nested(kDeep), std::nullopt},
      {"ollama, nesting within the bound beside the reply", ollama,
       R"({"response":"Ciao","context":)" + nested(state::kMaxJsonNesting - 1) + "}", "Ciao"},
  };
}

TEST(ReplyParsers, FindTheReplyTextOrRejectTheBody) {
  for (const ParserCase& c : parser_cases()) {
    // Names the failing case in the output, since all cases run inside one test.
    SCOPED_TRACE(c.name);
    const AiResult result = c.parse(c.body);
    if (c.reply) {
      // An ASSERT failure returns from the test, so the cases after a failing one are not run.
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, *c.reply);
    } else {
      ASSERT_FALSE(result.has_value());
      // Both the error value and its display text are checked, so a parser cannot fail with some
      // other error that happens to print alike.
      EXPECT_EQ(result.error(), AiError::invalid_response());
      EXPECT_EQ(result.error().fmt(), "Invalid response from provider");
    }
  }
}

}  // namespace
}  // namespace tarnix::ai
