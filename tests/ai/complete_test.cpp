/*
 * Runs complete() to its end against loopback HTTP servers and checks what goes out and what comes
 * back for each of the four vendors. The byte-exact tests drive a virtual runtime held by the
 * fixture. They cover the request each vendor gets, key and status handling, failure texts, and
 * how keys are dropped when a redirect leaves its origin. Two tests build real runtimes instead.
 * One checks that stalled exchanges neither hold the blocking pool nor outlive shutdown. The other
 * checks that a runtime's exchanges start no threads.
 */
#include "ai/complete.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/testing/loopback_server.h"
#include "ai/testing/printers.h"
#include "ai/testing/run_task.h"
#include "ai/testing/stalled_server.h"

namespace tarnix::ai {
namespace {

using state::Provider;
using testing::LoopbackServer;
using testing::run_task;
using testing::SeenRequest;

// A provider set whose every vendor is the loopback server, with fixed keys.
AiProviders loopback_providers(const std::string& base) {
  // All four entries share this one client. Only the OpenAI entry gets base plus "/v1", which is
  // how its requests reach "/v1/chat/completions" while the others' own paths already start with
  // the version.
  auto client = http::Client::create();
  return {{base, client},
          ApiClient{"sk-open", base + "/v1", client},
          ApiClient{"sk-ant", base, client},
          ApiClient{"g-key", base, client}};
}

class CompleteTest : public ::testing::Test {
 protected:
  // The client takes a proxy from the environment, so a proxy left set would send these loopback
  // requests elsewhere.
  void SetUp() override { testing::clear_proxy_environment(); }

  // Blocks until the completion task has finished on rt_ and returns its result. The prompt and
  // model defaults suit tests that only care about the reply or the error.
  AiResult complete_with(const AiProviders& providers, Provider provider,
                         std::string system = "Be brief", std::string user = "Hello",
                         std::string model = "m-1") {
    return run_task(*rt_, complete(*rt_, std::move(system), std::move(user), std::move(model),
                                   providers, provider));
  }

  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create_virtual();
  LoopbackServer server_;
  // Member initialisers run in declaration order, so server_ is already listening when its
  // base_url() is taken here.
  AiProviders providers_ = loopback_providers(server_.base_url());
};

// Quotation marks, a reverse solidus and a line break are escaped; the rest goes as UTF-8.
const std::string kSystem = "Say \"hi\" \\ once\n\xC3\xBC";  // ü
const std::string kUser =
    "Gr\xC3\xBC\xC3\x9F"
    "e \xF0\x9F\x98\x80";  // Grüße 😀
// The same text as kSystem as it must appear inside a JSON string. The quote, backslash and line
// break are escaped, and the two UTF-8 bytes stay raw.
const std::string kSystemJson = R"(Say \"hi\" \\ once\n)"
                                "\xC3\xBC";

// One vendor's expected request with its target, headers and exact body, plus a reply whose text
// parses to "Hallo".
struct VendorCase {
  Provider provider;
  std::string model;
  std::string target;
  std::map<std::string, std::string> headers;  // besides host, accept, content-length
  std::string body;
  std::string reply;
};

// The bodies are compared byte for byte, so the keys must appear in sorted order at every level
// ("content" before "role", "max_tokens" before "messages"). Any change of order or spacing in the
// builders fails this test.
std::vector<VendorCase> vendor_cases() {
  const std::map<std::string, std::string> json{{"content-type", "application/json"}};
  // insert never overwrites, so a vendor's own header keeps its value and only content-type is
  // added.
  auto with = [&](std::map<std::string, std::string> extra) {
    extra.insert(json.begin(), json.end());
    return extra;
  };
  // The OpenAI reply " Hallo\n" must come back as "Hallo", which checks that the text is trimmed
  // at both ends.
  return {
      {Provider::OpenAi, "gpt-4o", "/v1/chat/completions",
       with({{"authorization", "Bearer sk-open"}}),
       R"({"messages":[{"content":")" + kSystemJson + R"(","role":"system"},{"content":")" + kUser +
           R"(","role":"user"}],"model":"gpt-4o"})",
       R"({"choices":[{"message":{"content":" Hallo\n"}}]})"},
      {Provider::Anthropic, "claude-x", "/v1/messages",
       with({{"x-api-key", "sk-ant"}, {"anthropic-version", "2023-06-01"}}),
       R"({"max_tokens":4096,"messages":[{"content":")" + kUser +
           R"(","role":"user"}],"model":"claude-x","system":")" + kSystemJson + R"("})",
       R"({"content":[{"text":"Hallo"}]})"},
      {Provider::Google, "gemini-2.0-flash", "/v1beta/models/gemini-2.0-flash:generateContent",
       with({{"x-goog-api-key", "g-key"}}),
       R"({"contents":[{"parts":[{"text":")" + kUser +
           R"("}]}],"system_instruction":{"parts":[{"text":")" + kSystemJson + R"("}]}})",
       R"({"candidates":[{"content":{"parts":[{"text":"Hallo"}]}}]})"},
      {Provider::Ollama, "llama3", "/api/generate", json,
       R"({"model":"llama3","prompt":")" + kUser + R"(","stream":false,"system":")" + kSystemJson +
           R"("})",
       R"({"response":"Hallo"})"},
  };
}

// Each case gets a fresh server, so only_request sees just that vendor's exchange and the host
// header carries its port.
TEST_F(CompleteTest, SendsEachVendorItsExactRequest) {
  for (const VendorCase& c : vendor_cases()) {
    SCOPED_TRACE(c.target);
    LoopbackServer server;
    server.reply(200, c.reply);
    const AiProviders providers = loopback_providers(server.base_url());

    const AiResult result = complete_with(providers, c.provider, kSystem, kUser, c.model);

    ASSERT_TRUE(result.has_value()) << result.error().fmt();
    EXPECT_EQ(*result, "Hallo");
    const auto seen = server.only_request();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, c.target);
    EXPECT_EQ(seen.body, c.body);
    auto expected = c.headers;
    // These three are added by the client on every request, so they are added to every case's
    // expectation rather than listed per vendor.
    expected["accept"] = "*/*";
    expected["content-length"] = std::to_string(c.body.size());
    expected["host"] = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(seen.headers, expected);  // no User-Agent; no key but the vendor's own
  }
}

// An empty system prompt must still appear as an empty field, not be left out. Each fragment is
// the vendor's empty form of it.
TEST_F(CompleteTest, AnEmptySystemPromptIsStillSent) {
  const std::vector<std::pair<Provider, std::string>> cases{
      {Provider::OpenAi, R"({"content":"","role":"system"})"},
      {Provider::Anthropic, R"("system":"")"},
      {Provider::Google, R"("system_instruction":{"parts":[{"text":""}]})"},
      {Provider::Ollama, R"("system":"")"},
  };
  for (const auto& [provider, fragment] : cases) {
    // The result is ignored. Only the body of the latest request at server_ is checked.
    complete_with(providers_, provider, "");
    EXPECT_NE(server_.requests().back().body.find(fragment), std::string::npos) << fragment;
  }
}

// With no entry for a keyed vendor, complete() fails with missing_key and opens no connection. The
// later Ollama call shows the server was reachable all along.
TEST_F(CompleteTest, AMissingKeySendsNothing) {
  AiProviders keyless = providers_;
  keyless.openai.reset();
  keyless.anthropic.reset();
  keyless.gemini.reset();
  for (Provider provider : {Provider::OpenAi, Provider::Anthropic, Provider::Google}) {
    const AiResult result = complete_with(keyless, provider);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), AiError::missing_key());
    EXPECT_EQ(result.error().fmt(), "No API key configured");
  }
  EXPECT_TRUE(server_.requests().empty());
  complete_with(keyless, Provider::Ollama);
  EXPECT_EQ(server_.requests().size(), 1u);  // Ollama needs no key
}

// Only status 200 counts as success. Even 201 with a parsable body becomes an Api error, whose
// text is the vendor label, the status and the body as received. In the 529 case, the two bytes
// that are not valid UTF-8 each come out replaced, while "(" stays.
TEST_F(CompleteTest, AnyStatusButTwoHundredIsTheVendorsError) {
  struct Case {
    Provider provider;
    int status;
    std::string body;
    std::string text;
  };
  const std::string error_body = R"({"error":{"message":"Incorrect API key","code":401}})";
  const std::vector<Case> cases{
      {Provider::OpenAi, 401, error_body, "OpenAI 401: " + error_body},
      {Provider::OpenAi, 201, R"({"choices":[{"message":{"content":"x"}}]})",
       R"(OpenAI 201: {"choices":[{"message":{"content":"x"}}]})"},
      {Provider::Anthropic, 529, "overloaded \xFF\xC3(",
       "Anthropic 529: overloaded \xEF\xBF\xBD\xEF\xBF\xBD("},
      {Provider::Google, 404, " not found \n", "Gemini 404:  not found \n"},
      {Provider::Ollama, 500, "", "Ollama 500: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    server_.reply(c.status, c.body);
    const AiResult result = complete_with(providers_, c.provider);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, AiError::Kind::Api);
    EXPECT_EQ(result.error().fmt(), c.text);
  }
}

// A 200 reply whose choices array is empty has no text to take, so it becomes the invalid-response
// error.
TEST_F(CompleteTest, AnUnparsableReplyIsAnInvalidResponse) {
  server_.reply(200, R"({"choices":[]})");
  const AiResult result = complete_with(providers_, Provider::OpenAi);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().fmt(), "Invalid response from provider");
}

// The Ollama base is joined to the path untrimmed: base_url plus "/" plus "/api/generate" gives
// the target "//api/generate".
TEST_F(CompleteTest, TheOllamaAddressIsUsedAsGiven) {
  providers_.ollama.base_url = server_.base_url() + "/";
  server_.reply(200, R"({"response":"ok"})");
  ASSERT_TRUE(complete_with(providers_, Provider::Ollama).has_value());
  EXPECT_EQ(server_.only_request().target, "//api/generate");
}

// The model name is escaped before it goes into the path, so "gemini pro" becomes "gemini%20pro".
TEST_F(CompleteTest, AGeminiModelGoesIntoThePathEscaped) {
  server_.reply(200, R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})");
  ASSERT_TRUE(complete_with(providers_, Provider::Google, "s", "u", "gemini pro").has_value());
  const auto seen = server_.only_request();
  EXPECT_EQ(seen.target, "/v1beta/models/gemini%20pro:generateContent");
  EXPECT_EQ(seen.target.find("key"), std::string::npos);  // the key goes only in its header
}

// Each failure maps to one fixed text. A refused connection is a send error. An empty address, one
// with no scheme, and one with a space in its port are builder errors. None of them reaches
// server_.
TEST_F(CompleteTest, FailuresOfTheExchangeNameOnlyTheirKind) {
  testing::ClosedPort closed;
  const std::vector<std::pair<std::string, std::string>> cases{
      {closed.base_url(), "error sending request"},
      {"", "builder error"},
      {"localhost:11434", "builder error"},
      {"http://127.0.0.1:1 2", "builder error"},
  };
  for (const auto& [base, text] : cases) {
    SCOPED_TRACE(base);
    providers_.ollama.base_url = base;
    const AiResult result = complete_with(providers_, Provider::Ollama);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), AiError::request(text));
  }
  EXPECT_TRUE(server_.requests().empty());
}

// A key holding CR LF cannot be a header value, so the request is refused before any traffic.
TEST_F(CompleteTest, AKeyThatCannotBeAHeaderIsABuilderError) {
  providers_.anthropic->api_key = "sk\r\nx-injected: 1";
  const AiResult result = complete_with(providers_, Provider::Anthropic);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), AiError::request("builder error"));
  EXPECT_TRUE(server_.requests().empty());
}

// A vendor host that sends every request on to `target` + "/landed" + its path.
LoopbackServer::Routes redirect_all_to(const std::string& target) {
  // 307 keeps both the method and the body. An empty target yields a relative Location
  // "/landed/v1...", which stays on the same host.
  return [target](httplib::Server& s) {
    s.Post("/v1.*", [target](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader&) {
      res.status = 307;
      res.set_header("Location", target + "/landed" + req.path);
    });
  };
}

TEST_F(CompleteTest, KeysAreSentOnlyToTheOriginTheyWereGivenFor) {
  struct Vendor {
    Provider provider;
    std::string key_header;
    std::string reply;
  };
  const std::vector<Vendor> vendors{
      {Provider::OpenAi, "authorization", R"({"choices":[{"message":{"content":"ok"}}]})"},
      {Provider::Anthropic, "x-api-key", R"({"content":[{"text":"ok"}]})"},
      {Provider::Google, "x-goog-api-key",
       R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})"},
  };
  for (const Vendor& v : vendors) {
    LoopbackServer second;
    second.reply(200, v.reply);
    const std::string port = std::to_string(second.port());
    struct Target {
      std::string base;  // empty: the vendor's own host
      bool keeps_key;
    };
    for (const Target& t : {Target{"", true}, Target{"http://localhost:" + port, false},
                            Target{"http://127.0.0.1:" + port, false}}) {
      SCOPED_TRACE(t.base.empty() ? "same origin" : t.base);
      LoopbackServer first(redirect_all_to(t.base));
      first.reply(200, v.reply);
      const AiResult result = complete_with(loopback_providers(first.base_url()), v.provider);
      ASSERT_TRUE(result.has_value()) << result.error().fmt();
      // With an empty base, the redirect lands back on first. Otherwise it lands on second, the
      // only server that does not redirect.
      const LoopbackServer& landed = t.base.empty() ? first : second;
      const auto seen = landed.requests().back();
      EXPECT_TRUE(seen.target.starts_with("/landed/v1")) << seen.target;
      EXPECT_EQ(seen.has_header(v.key_header), t.keeps_key);
      EXPECT_EQ(seen.header("content-type"), "application/json");  // the rest goes along
    }
  }
}

// 127.0.0.1 -> 127.0.0.1 -> 127.0.0.2 -> 127.0.0.1: back at the first origin, the request
// has still left it once, so neither a key header nor a `key` parameter goes out again.
TEST_F(CompleteTest, ARedirectThatLeftTheOriginCarriesNoKeyOnAnyLaterHop) {
  struct Vendor {
    Provider provider;
    std::string target;
    std::string key_header;  // empty: the vendor sends no key
    std::string reply;
  };
  const std::vector<Vendor> vendors{
      {Provider::OpenAi, "/v1/chat/completions", "authorization",
       R"({"choices":[{"message":{"content":"ok"}}]})"},
      {Provider::Anthropic, "/v1/messages", "x-api-key", R"({"content":[{"text":"ok"}]})"},
      {Provider::Google, "/v1beta/models/m-1:generateContent", "x-goog-api-key",
       R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})"},
      {Provider::Ollama, "/api/generate", "", R"({"response":"ok"})"},
  };
  for (const Vendor& v : vendors) {
    SCOPED_TRACE(v.target);
    LoopbackServer first;
    LoopbackServer other({}, false, "127.0.0.2");
    // Each hop's address also carries a key the way an address can.
    const std::string query = "?x=1&key=g-key&%6Bey=g-key";
    // The chain is first /hop2 (relative, same origin), then other /hop3 (off origin), then first
    // /hop4 (back at the start), and finally the default 200 reply.
    first.reply_to(v.target, 307, "", {{"Location", "/hop2" + query}});
    first.reply_to("/hop2", 307, "", {{"Location", other.base_url() + "/hop3" + query}});
    other.reply_to("/hop3", 307, "", {{"Location", first.base_url() + "/hop4" + query}});
    first.reply(200, v.reply);

    const AiResult result = complete_with(loopback_providers(first.base_url()), v.provider);

    ASSERT_TRUE(result.has_value()) << result.error().fmt();
    const auto at_first = first.requests();
    const auto at_other = other.requests();
    ASSERT_EQ(at_first.size(), 3u);
    ASSERT_EQ(at_other.size(), 1u);
    const std::vector<SeenRequest> hops{at_first[0], at_first[1], at_other[0], at_first[2]};
    // The first two hops keep the query as given. Once the request has left the origin, both key
    // parameters are stripped and only x=1 remains, even on the hop back.
    const std::vector<std::string> targets{v.target, "/hop2" + query, "/hop3?x=1", "/hop4?x=1"};
    const std::vector<bool> keyed{true, true, false, false};
    for (std::size_t hop = 0; hop < hops.size(); ++hop) {
      SCOPED_TRACE(hop + 1);
      EXPECT_EQ(hops[hop].target, targets[hop]);
      for (const char* name : {"authorization", "x-api-key", "x-goog-api-key"})
        EXPECT_EQ(hops[hop].has_header(name), keyed[hop] && name == v.key_header) << name;
      EXPECT_EQ(hops[hop].header("content-type"), "application/json");
    }
  }
}

// The sixteen stalled exchanges must not occupy blocking-pool threads. If they did, the eight
// run_blocking calls below could never finish. Shutdown must then end the exchanges without
// resuming their tasks.
TEST(CompleteInFlight, StalledRequestsLeaveTheBlockingPoolFreeAndEndWithTheRuntime) {
  testing::clear_proxy_environment();
  testing::StalledServer stalled;
  auto rt = runtime::Runtime::create(2, 4);
  const AiProviders providers = loopback_providers(stalled.base_url());
  constexpr int kStalled = 16;
  std::atomic<int> answered{0};
  auto ask = [&](Provider provider) -> runtime::Task<void> {
    (void)co_await complete(*rt, "s", "u", "m", providers, provider);
    ++answered;
  };
  const Provider each[] = {Provider::OpenAi, Provider::Anthropic, Provider::Google,
                           Provider::Ollama};
  for (int i = 0; i < kStalled; ++i) rt->spawn(ask(each[i % 4]));
  // All sixteen exchanges are connected and stalled before any blocking call starts, so the calls
  // run while every exchange is in flight.
  ASSERT_TRUE(stalled.wait_for_connections(kStalled));

  // Twice as many blocking calls as the pool has threads, as clipboard round trips make.
  constexpr int kCalls = 8;
  std::atomic<int> calls{0};
  std::promise<void> all_done;
  auto round_trip = [&]() -> runtime::Task<void> {
    const int v = co_await rt->run_blocking([] { return 1; });
    // The += returns the new total, so only the call that brings it to eight sets the promise, and
    // set_value runs once.
    if ((calls += v) == kCalls) all_done.set_value();
  };
  for (int i = 0; i < kCalls; ++i) rt->spawn(round_trip());
  // A guard against a hung test, not a measure.
  EXPECT_EQ(all_done.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);

  EXPECT_TRUE(rt->shutdown(std::chrono::seconds(10)));  // cancels the stalled requests
  // Zero means no cancelled exchange resumed its task past the co_await.
  EXPECT_EQ(answered, 0);
}

// On Linux, /proc/self/task has one entry per thread of the process, so this counts the current
// threads.
std::size_t threads_of_this_process() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// The runtime's own event loop drives its exchanges: nothing but the runtime's threads (and the
// server's) is woken on the way, and so nothing else exists.
TEST(CompleteOnTheRuntime, ExchangesOfARuntimeStartNoThreadOfTheirOwn) {
  testing::clear_proxy_environment();
  LoopbackServer server;
  auto rt = runtime::Runtime::create(2, 1);
  // The server's threads start with its first request.
  ASSERT_TRUE(http::Client::create()->post({server.base_url(), {}, std::string()}).has_value());
  // Taken after the warm-up post, once the server's threads exist, so any later growth comes from
  // the runtime's exchanges.
  const std::size_t before = threads_of_this_process();
  const AiProviders providers = loopback_providers(server.base_url());
  constexpr int kEach = 3;
  std::atomic<int> good{0};
  std::atomic<int> finished{0};
  std::promise<void> all_done;
  auto ask = [&](Provider provider) -> runtime::Task<void> {
    for (int i = 0; i < kEach; ++i) {
      const AiResult reply = co_await complete(*rt, "s", "u", "m", providers, provider);
      if (reply.has_value()) ++good;
    }
    // The task that brings finished to four is the last, and only it fulfils the promise.
    if (++finished == 4) all_done.set_value();
  };
  // One body holds the reply field of all four vendors, so the single canned reply parses as "a"
  // for every provider.
  const std::string ok = R"({"choices":[{"message":{"content":"a"}}],"content":[{"text":"a"}],)"
                         R"("candidates":[{"content":{"parts":[{"text":"a"}]}}],"response":"a"})";
  server.reply(200, ok);
  for (const Provider p : {Provider::OpenAi, Provider::Anthropic, Provider::Google, Provider::Ollama})
    rt->spawn(ask(p));
  // A guard against a hung test, not a measure.
  ASSERT_EQ(all_done.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
  EXPECT_EQ(good, 4 * kEach);
  EXPECT_EQ(threads_of_this_process(), before);
  // One warm-up request, plus three completions for each of the four vendors.
  EXPECT_EQ(server.requests().size(), 1u + 4u * kEach);
  EXPECT_TRUE(rt->shutdown());
}

}  // namespace
}  // namespace tarnix::ai
