// Where the vendors are reached: the public hosts, or the base addresses a gateway or test
// gives in the environment, read when the program builds its state.

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/complete.h"
#include "ai/providers.h"
#include "ai/testing/loopback_server.h"
#include "ai/testing/printers.h"
#include "ai/testing/run_task.h"
#include "ai/transcribe.h"

namespace tarnix::ai {
namespace {

using state::Provider;
using testing::LoopbackServer;
using testing::run_task;

// SetUp and TearDown unset all three variables, so no test sees a base address another test set.
constexpr const char* kVariables[] = {"OPENAI_BASE_URL", "ANTHROPIC_BASE_URL", "GEMINI_BASE_URL"};

class ApiBasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::clear_proxy_environment();
    for (const char* name : kVariables) ::unsetenv(name);
  }
  // The key variables are set only by the routing tests, so they are unset here rather than in
  // SetUp.
  void TearDown() override {
    for (const char* name : kVariables) ::unsetenv(name);
    for (const char* name : {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GEMINI_API_KEY"})
      ::unsetenv(name);
  }
};

// In one case, the same value goes into all three variables.
struct BaseCase {
  const char* value;  // nullptr: the variable is unset
  const char* taken;  // nullptr: the public host stays
};

// Only an http or https address, with the scheme in either case, a host and no query or fragment,
// replaces the public host, and its trailing slashes are dropped. Any other value leaves all three
// vendors at their public hosts.
TEST_F(ApiBasesTest, AValidHttpAddressReplacesThePublicHostAndAnythingElseLeavesIt) {
  const ApiBases public_hosts;
  EXPECT_EQ(public_hosts.openai, "https://api.openai.com/v1");
  EXPECT_EQ(public_hosts.anthropic, "https://api.anthropic.com");
  EXPECT_EQ(public_hosts.gemini, "https://generativelanguage.googleapis.com");

  const std::vector<BaseCase> cases = {
      {nullptr, nullptr},
      {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1"},
      {"https://gateway.example/openai/v1", "https://gateway.example/openai/v1"},
      {"HTTPS://gateway.example", "HTTPS://gateway.example"},
      {"http://127.0.0.1:8080/v1/", "http://127.0.0.1:8080/v1"},
      {"http://localhost:9///", "http://localhost:9"},
      {"", nullptr},
      {"/", nullptr},
      {"gateway.example/v1", nullptr},
      {"ftp://gateway.example/v1", nullptr},
      {"file:///etc/passwd", nullptr},
      {"http://", nullptr},
      {"http:///v1", nullptr},
      {"http://gateway.example/v1?api-version=1", nullptr},
      {"http://gateway.example/v1#top", nullptr},
      {"http://gate way.example/v1", nullptr},
      {"http://gateway.example:99999/v1", nullptr},
      {"not a url", nullptr},
  };
  for (const BaseCase& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // Every variable gets the same value, so each case checks that the three vendors parse it
    // alike.
    for (const char* name : kVariables) {
      if (c.value)
        ::setenv(name, c.value, 1);
      else
        ::unsetenv(name);
    }
    // The variables are read at this call, not earlier, so the setenv just above takes effect.
    const ApiBases bases = ApiBases::from_environment();
    EXPECT_EQ(bases.openai, c.taken ? c.taken : public_hosts.openai);
    EXPECT_EQ(bases.anthropic, c.taken ? c.taken : public_hosts.anthropic);
    EXPECT_EQ(bases.gemini, c.taken ? c.taken : public_hosts.gemini);
  }
}

// Moving Anthropic leaves the other two at the defaults an empty ApiBases holds.
TEST_F(ApiBasesTest, EachVariableMovesOnlyItsOwnVendor) {
  ::setenv("ANTHROPIC_BASE_URL", "http://127.0.0.1:1", 1);
  const ApiBases bases = ApiBases::from_environment();
  EXPECT_EQ(bases.anthropic, "http://127.0.0.1:1");
  EXPECT_EQ(bases.openai, ApiBases{}.openai);
  EXPECT_EQ(bases.gemini, ApiBases{}.gemini);
}

// target is the full path the server must see, and key_header is the header that carries this
// vendor's key.
struct RouteCase {
  Provider provider;
  const char* variable;
  const char* path;  // below the server's root: what the variable holds after the host
  const char* target;
  const char* key_header;
  const char* reply;
};

// A gateway under a path prefix: every vendor's request goes below the address as given,
// with its key, and the reply comes back.
TEST_F(ApiBasesTest, EveryVendorIsReachedThroughItsBaseAddress) {
  // The OpenAI path ends in a slash, yet its target has no doubled slash: the trailing slash is
  // dropped before the endpoint is appended.
  const std::vector<RouteCase> cases = {
      {Provider::OpenAi, "OPENAI_BASE_URL", "/gw/openai/v1/", "/gw/openai/v1/chat/completions",
       "authorization", R"({"choices":[{"message":{"content":"from the gateway"}}]})"},
      {Provider::Anthropic, "ANTHROPIC_BASE_URL", "/gw/anthropic", "/gw/anthropic/v1/messages",
       "x-api-key", R"({"content":[{"text":"from the gateway"}]})"},
      {Provider::Google, "GEMINI_BASE_URL", "/gw/gemini",
       "/gw/gemini/v1beta/models/m-1:generateContent", "x-goog-api-key",
       R"({"candidates":[{"content":{"parts":[{"text":"from the gateway"}]}}]})"},
  };
  ::setenv("OPENAI_API_KEY", "sk-o", 1);
  ::setenv("ANTHROPIC_API_KEY", "sk-a", 1);
  ::setenv("GEMINI_API_KEY", "g-g", 1);
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.variable);
    LoopbackServer server;
    server.reply(200, c.reply);
    ::setenv(c.variable, (server.base_url() + c.path).c_str(), 1);
    // The variable is set just above, so the bases read here point at this case's server.
    const AiProviders providers = AiProviders::create("", ApiBases::from_environment());
    const auto rt = runtime::Runtime::create_virtual();
    // The runtime is virtual, but the loopback server is real, so the request actually crosses the
    // socket.
    const AiResult answer = run_task(*rt, complete(*rt, "s", "u", "m-1", providers, c.provider));
    ASSERT_TRUE(answer.has_value()) << answer.error().fmt();
    EXPECT_EQ(*answer, "from the gateway");
    const testing::SeenRequest seen = server.only_request();
    EXPECT_EQ(seen.target, c.target);
    // Only that the header is present is checked, not its value.
    EXPECT_FALSE(seen.header(c.key_header).empty());
    ::unsetenv(c.variable);
  }
}

// Transcription uses the OpenAI base, so "/v1" plus "/audio/transcriptions" is the target. The
// three audio bytes are never decoded here.
TEST_F(ApiBasesTest, TheTranscriptionGoesBelowTheOpenAiBaseAddress) {
  LoopbackServer server;
  server.reply(200, R"({"text":"heard"})");
  ::setenv("OPENAI_API_KEY", "sk-o", 1);
  ::setenv("OPENAI_BASE_URL", (server.base_url() + "/v1").c_str(), 1);
  const AiProviders providers = AiProviders::create("", ApiBases::from_environment());
  const auto rt = runtime::Runtime::create_virtual();
  const AiResult text = run_task(*rt, transcribe(*rt, {1, 2, 3}, "audio/mp4", providers));
  ASSERT_TRUE(text.has_value()) << text.error().fmt();
  EXPECT_EQ(*text, "heard");
  EXPECT_EQ(server.only_request().target, "/v1/audio/transcriptions");
}

// The origin whose key a request may carry is the base address in use: a redirect from the
// gateway to another origin goes on without the key.
TEST_F(ApiBasesTest, ARedirectAwayFromTheBaseAddressDropsTheKey) {
  // The gateway answers with a 307 that points at another server's address.
  LoopbackServer elsewhere;
  elsewhere.reply(200, R"({"choices":[{"message":{"content":"moved"}}]})");
  LoopbackServer gateway;
  gateway.reply_to("/v1/chat/completions", 307, "",
                   {{"Location", elsewhere.base_url() + "/v1/chat/completions"}});
  ::setenv("OPENAI_API_KEY", "sk-o", 1);
  ::setenv("OPENAI_BASE_URL", (gateway.base_url() + "/v1").c_str(), 1);
  const AiProviders providers = AiProviders::create("", ApiBases::from_environment());
  const auto rt = runtime::Runtime::create_virtual();
  const AiResult answer = run_task(*rt, complete(*rt, "s", "u", "m", providers, Provider::OpenAi));
  ASSERT_TRUE(answer.has_value()) << answer.error().fmt();
  // The key goes to the gateway as a Bearer token, but the redirected request to the other origin
  // carries no authorization header.
  EXPECT_EQ(gateway.only_request().header("authorization"), "Bearer sk-o");
  EXPECT_FALSE(elsewhere.only_request().has_header("authorization"));
}

}  // namespace
}  // namespace tarnix::ai
