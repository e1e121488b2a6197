/*
 * Tests transcribe and transcribe_and_complete against one LoopbackServer that acts as both OpenAI
 * and Ollama. Each call runs to its end on a virtual runtime through run_task. The tests check the
 * multipart upload to Whisper, the file name and type chosen from the MIME type, and that a status
 * other than 200 becomes a Whisper API error. They also check that a missing OpenAI key sends
 * nothing, that a transcript is passed to the prompt's provider, and that a transcript without
 * words yields no_speech without a completion.
 */
#include "ai/transcribe.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/testing/loopback_server.h"
#include "ai/testing/printers.h"
#include "ai/testing/run_task.h"

namespace tarnix::ai {
namespace {

using state::Provider;
using testing::LoopbackServer;
using testing::SeenPart;
using testing::run_task;

constexpr const char* kTranscriptions = "/v1/audio/transcriptions";

// The loopback server as OpenAI (unless with_openai is false) and as Ollama.
AiProviders openai_and_ollama_providers(const std::string& base, bool with_openai = true) {
  // Both vendors share one client. The set is built as Ollama first, then OpenAI with the key
  // "sk-open" and the "/v1" base, then the two remaining vendors left empty.
  auto client = http::Client::create();
  AiProviders set{{base, client}, ApiClient{"sk-open", base + "/v1", client}, {}, {}};
  if (!with_openai) set.openai.reset();
  return set;
}

class TranscribeTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::clear_proxy_environment(); }

  AiResult transcribe_with(const AiProviders& providers, http::Bytes audio, std::string mime) {
    return run_task(*rt_, transcribe(*rt_, std::move(audio), std::move(mime), providers));
  }

  // Members are initialised in declaration order, so server_ must be declared before providers_,
  // which reads its base URL.
  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create_virtual();
  LoopbackServer server_;
  AiProviders providers_ = openai_and_ollama_providers(server_.base_url());
};

TEST_F(TranscribeTest, UploadsTheModelThenTheFile) {
  server_.reply(200, R"({"text":" Hello world \n"})");
  // The audio holds a NUL, 0xFF, CRLF and "--", so the check below shows the file part arriving
  // byte for byte.
  const http::Bytes audio{'R', 'I', 'F', 'F', 0, 0xFF, '\r', '\n', '-', '-'};

  const AiResult result = transcribe_with(providers_, audio, "audio/webm;codecs=opus");

  ASSERT_TRUE(result.has_value()) << result.error().fmt();
  EXPECT_EQ(*result, "Hello world");
  const auto seen = server_.only_request();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, kTranscriptions);
  EXPECT_EQ(seen.header("authorization"), "Bearer sk-open");
  EXPECT_EQ(seen.header("accept"), "*/*");
  EXPECT_FALSE(seen.has_header("user-agent"));
  EXPECT_FALSE(seen.has_header("expect"));
  // A Content-Length with no Expect header means the form is sent as one body of known length,
  // with no 100-continue exchange.
  EXPECT_TRUE(seen.has_header("content-length"));  // one body of known length
  // rfind from position 0 returning 0 is a prefix test.
  EXPECT_EQ(seen.header("content-type").rfind("multipart/form-data; boundary=", 0), 0u);
  const std::vector<SeenPart> expected{
      {"model", "", "", "whisper-1"},
      {"file", "audio.webm", "audio/webm", std::string(audio.begin(), audio.end())},
  };
  EXPECT_EQ(seen.parts, expected);
}

TEST_F(TranscribeTest, NamesTheFileByItsMimeType) {
  struct Case {
    std::string mime;
    std::string file_name;
    std::string content_type;
  };
  // The cases show that spaces and anything after ';' are dropped, and that wave and x-wav become
  // wav and mp3 becomes mpeg. Anything else, including a differently cased known type and the
  // empty string, falls back to m4a.
  const std::vector<Case> cases{
      {"audio/webm", "audio.webm", "audio/webm"},
      {" audio/webm ; codecs=opus", "audio.webm", "audio/webm"},
      {"audio/ogg", "audio.ogg", "audio/ogg"},
      {"application/ogg", "audio.ogg", "audio/ogg"},
      {"audio/wav", "audio.wav", "audio/wav"},
      {"audio/wave", "audio.wav", "audio/wav"},
      {"audio/x-wav", "audio.wav", "audio/wav"},
      {"audio/mp3", "audio.mp3", "audio/mpeg"},
      {"audio/mpeg", "audio.mp3", "audio/mpeg"},
      {"audio/mp4", "audio.m4a", "audio/m4a"},
      {"audio/m4a", "audio.m4a", "audio/m4a"},
      {"Audio/WebM", "audio.m4a", "audio/m4a"},  // compared exactly
      {"video/quicktime", "audio.m4a", "audio/m4a"},
      {"", "audio.m4a", "audio/m4a"},
  };
  server_.reply(200, R"({"text":"ok"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mime);
    ASSERT_TRUE(transcribe_with(providers_, {1, 2, 3}, c.mime).has_value());
    // Requests pile up across cases, so the last one is the request this case just sent.
    const auto parts = server_.requests().back().parts;
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1], (SeenPart{"file", c.file_name, c.content_type, "\x01\x02\x03"}));
  }
}

TEST_F(TranscribeTest, AnyStatusButTwoHundredIsAWhisperError) {
  const std::string body = R"({"error":{"message":"Rate limit reached"}})";
  server_.reply(429, body);
  const AiResult result = transcribe_with(providers_, {1}, "audio/mp4");
  ASSERT_FALSE(result.has_value());
  // The response body is carried verbatim after "Whisper " and the status.
  EXPECT_EQ(result.error(), AiError::api("Whisper 429: " + body));
}

TEST_F(TranscribeTest, WithoutAnOpenAiKeyNothingIsSent) {
  const AiProviders keyless = openai_and_ollama_providers(server_.base_url(), false);
  // Both calls fail with missing_key before anything is sent, which the empty request list
  // confirms.
  EXPECT_EQ(transcribe_with(keyless, {1}, "audio/mp4").error(), AiError::missing_key());
  const AiResult chained = run_task(
      *rt_, transcribe_and_complete(*rt_, {1}, "audio/mp4", "sys", Provider::Ollama, "llama3",
                                    keyless));
  EXPECT_EQ(chained.error(), AiError::missing_key());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(TranscribeTest, CompletesTheTranscriptWithThePromptsProvider) {
  // Replies are set per target so that the upload and the Ollama completion get different answers.
  server_.reply_to(kTranscriptions, 200, R"({"text":" turn this into a haiku "})");
  server_.reply_to("/api/generate", 200, R"({"response":"five seven five"})");

  const AiResult result = run_task(
      *rt_, transcribe_and_complete(*rt_, {1, 2}, "audio/mp4", "Write poems", Provider::Ollama,
                                    "llama3", providers_));

  ASSERT_TRUE(result.has_value()) << result.error().fmt();
  EXPECT_EQ(*result, "five seven five");
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, kTranscriptions);
  // The transcript reaches the completion trimmed, with the system prompt beside it in the JSON
  // body.
  EXPECT_EQ(seen[1].body,
            R"({"model":"llama3","prompt":"turn this into a haiku","stream":false,"system":"Write poems"})");
}

TEST_F(TranscribeTest, AFailedTranscriptionIsTheAnswerAndNothingMoreIsSent) {
  server_.reply_to(kTranscriptions, 500, "busy");
  const AiResult result = run_task(
      *rt_, transcribe_and_complete(*rt_, {1}, "audio/mp4", "sys", Provider::Ollama, "llama3",
                                    providers_));
  // The transcription error is returned as is, and no completion request follows.
  EXPECT_EQ(result.error(), AiError::api("Whisper 500: busy"));
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(TranscribeTest, ATranscriptWithNoWordsIsNoSpeechAndNothingIsCompleted) {
  // These are JSON escapes: in C++, " \\n\\t " is the JSON text " \n\t ", which decodes to blanks
  // only.
  for (const char* text : {"", " \\n\\t "}) {  // JSON text
    SCOPED_TRACE(text);
    server_.reply_to(kTranscriptions, 200, std::string(R"({"text":")") + text + R"("})");
    const AiResult transcript = transcribe_with(providers_, {1}, "audio/wav");
    ASSERT_TRUE(transcript.has_value());
    // transcribe alone succeeds with an empty transcript; transcribe_and_complete is what turns it
    // into no_speech.
    EXPECT_EQ(*transcript, "");
    const AiResult result = run_task(
        *rt_, transcribe_and_complete(*rt_, {1}, "audio/wav", "sys", Provider::Ollama, "llama3",
                                      providers_));
    EXPECT_EQ(result.error(), AiError::no_speech());
    EXPECT_EQ(result.error().fmt(), "No speech detected");
  }
  // Every request went to the transcription target, so no completion was sent for an empty
  // transcript.
  for (const auto& seen : server_.requests()) EXPECT_EQ(seen.target, kTranscriptions);
}

}  // namespace
}  // namespace tarnix::ai
