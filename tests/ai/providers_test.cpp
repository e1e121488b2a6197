/*
 * Tests that AiProviders::create reads vendor keys from the environment into a provider set whose
 * clients all share one HTTP client, and that separate create calls get separate clients. It also
 * tests that a request already running on a copy of a set keeps that copy's key and address after
 * the caller's set is rebuilt. The fixture clears the proxy and key variables and points HOME at a
 * per-process temporary directory, so each test starts from the same environment.
 */
#include "ai/providers.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/complete.h"
#include "ai/testing/closed_api_bases.h"
#include "ai/testing/held_server.h"
#include "ai/testing/loopback_server.h"
#include "ai/testing/printers.h"

namespace tarnix::ai {
namespace {

using testing::HeldServer;
using testing::LoopbackServer;

constexpr const char* kReplyA = R"({"choices":[{"message":{"content":"from A"}}]})";

// Puts all three vendor bases on one server. The first base, OpenAI's, gets "/v1", so an OpenAI
// chat request lands on "/v1/chat/completions".
ApiBases all_at(const std::string& base) { return {base + "/v1", base, base}; }

class ProvidersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::clear_proxy_environment();
    // Unsetting every key name means create sees only the keys a test sets; the check that
    // anthropic is empty relies on this.
    for (const char* name : {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY"})
      ::unsetenv(name);
    // The process id keeps the directory apart from other test processes, and TearDown removes it
    // with everything under it.
    home_ = std::filesystem::temp_directory_path() /
            ("tarnix-providers-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  std::filesystem::path home_;
};

TEST_F(ProvidersTest, OneSetSharesOneClientAndTwoSetsNever) {
  ::setenv("OPENAI_API_KEY", "sk-1", 1);
  ::setenv("GOOGLE_API_KEY", "g-1", 1);
  // The closed bases refuse connections, so a request sent by mistake fails at once instead of
  // reaching a vendor.
  const ApiBases bases = testing::closed_api_bases();
  const AiProviders one = AiProviders::create("http://127.0.0.1:11434", bases);
  const AiProviders two = AiProviders::create("http://127.0.0.1:11434", bases);
  ASSERT_TRUE(one.openai && one.gemini);
  EXPECT_FALSE(one.anthropic);
  EXPECT_EQ(one.ollama.base_url, "http://127.0.0.1:11434");
  EXPECT_EQ(one.openai->api_key, "sk-1");
  EXPECT_EQ(one.openai->base_url, bases.openai);
  EXPECT_EQ(one.gemini->api_key, "g-1");
  // Comparing client handles shows that the key-holding vendors reuse the Ollama client rather
  // than getting their own.
  EXPECT_EQ(one.openai->client, one.ollama.client);
  EXPECT_EQ(one.gemini->client, one.ollama.client);
  EXPECT_NE(two.ollama.client, one.ollama.client);
  EXPECT_EQ(ApiBases{}.openai, "https://api.openai.com/v1");  // the public host by default
  // A copy of the set keeps pointing at the same shared client.
  const AiProviders copy = one;
  EXPECT_EQ(copy.openai->client, one.ollama.client);
}

TEST_F(ProvidersTest, ARequestInFlightFinishesWithItsOwnCopy) {
  HeldServer a("/v1/chat/completions", kReplyA);
  LoopbackServer b;
  b.reply(200, R"({"choices":[{"message":{"content":"from B"}}]})");
  ::setenv("OPENAI_API_KEY", "sk-old", 1);
  AiProviders current = AiProviders::create("", all_at(a.base_url()));
  ::setenv("OPENAI_API_KEY", "sk-new", 1);  // read by the rebuild below

  auto rt = runtime::Runtime::create(1, 2);
  std::promise<AiResult> first;
  // The set is taken by value, so the coroutine holds its own copy; reassigning current later does
  // not touch it.
  auto request = [&](AiProviders snapshot) -> runtime::Task<void> {
    first.set_value(co_await complete(*rt, "s", "u", "m", snapshot, state::Provider::OpenAi));
  };
  rt->spawn(request(current));
  // Waiting until A holds the request makes the rebuild happen while the request is in flight
  // rather than before it starts.
  ASSERT_TRUE(a.wait_until_held());
  current = AiProviders::create("", all_at(b.base_url()));  // the rebuild, while A holds the request
  a.release();

  const AiResult answered = first.get_future().get();
  ASSERT_TRUE(answered.has_value()) << answered.error().fmt();
  EXPECT_EQ(*answered, "from A");
  // Exactly one request reached A, and it carried the key from before the rebuild.
  EXPECT_EQ(a.authorizations(), std::vector<std::string>{"Bearer sk-old"});

  std::promise<AiResult> second;
  auto next = [&](AiProviders snapshot) -> runtime::Task<void> {
    second.set_value(co_await complete(*rt, "s", "u", "m", snapshot, state::Provider::OpenAi));
  };
  rt->spawn(next(current));
  EXPECT_EQ(*second.get_future().get(), "from B");
  EXPECT_EQ(b.only_request().header("authorization"), "Bearer sk-new");
}

}  // namespace
}  // namespace tarnix::ai
