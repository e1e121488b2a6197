#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/anthropic.h"
#include "ai/gemini.h"
#include "ai/ollama.h"
#include "ai/openai.h"

namespace tarnix::ai {
namespace {

struct ParserCase {
  const char* name;
  AiResult (*parse)(std::string_view);
  std::string body;
  std::optional<std::string> reply;  // none: InvalidResponse
};

std::vector<ParserCase> parser_cases() {
  auto* openai = &openai::parse_openai_response;
  auto* anthropic = &anthropic::parse_anthropic_response;
  auto* gemini = &gemini::parse_gemini_response;
  auto* ollama = &ollama::parse_ollama_response;
  auto* whisper = &openai::parse_transcription_response;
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
  };
}

TEST(ReplyParsers, FindTheReplyTextOrRejectTheBody) {
  for (const ParserCase& c : parser_cases()) {
    SCOPED_TRACE(c.name);
    const AiResult result = c.parse(c.body);
    if (c.reply) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, *c.reply);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), AiError::invalid_response());
      EXPECT_EQ(result.error().fmt(), "Invalid response from provider");
    }
  }
}

}  // namespace
}  // namespace tarnix::ai
