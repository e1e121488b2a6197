/*
 * Tests the HTTP client's post and start against loopback servers. They pin the exact headers
 * sent, redirect limits and scheme checks, refusing malformed requests before any traffic,
 * percent-escaping, proxy use, per-client connection reuse, concurrent use of one client, and
 * cancellation. Every failure is one Failure kind, and describe() maps each kind to a fixed text.
 */
#include "ai/http_client.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ai/testing/loopback_server.h"
#include "ai/testing/stalled_server.h"

namespace tarnix::ai::http {
namespace {

using testing::ClosedPort;
using testing::LoopbackServer;

using Reader = httplib::ContentReader;

class HttpClientTest : public ::testing::Test {
 protected:
  // The client reads its proxy from the environment, so it is cleared before every test.
  void SetUp() override { testing::clear_proxy_environment(); }
};

// A JSON POST to url. The body defaults to a small object when only the address matters.
Request json_post(std::string url, std::string body = R"({"a":1})") {
  return {std::move(url), {{"Content-Type", "application/json"}}, std::move(body)};
}

// The expected map holds only accept, content-length, host and the caller's header. Any extra
// header the client adds, or any Expect handshake for the 2 MiB body, fails the comparison.
TEST_F(HttpClientTest, SendsHttp11WithOnlyTheDefaultAcceptAndTheGivenHeaders) {
  LoopbackServer server;
  // Large enough that a client would otherwise ask for "100 Continue" first.
  const std::string body(2 * 1024 * 1024, 'x');
  Request request{server.base_url() + "/v1/path", {{"X-One", "1"}}, body};

  auto sent = Client::create()->post(request);

  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->status, 200);
  EXPECT_EQ(sent->body, "{}");
  const auto seen = server.only_request();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/v1/path");
  EXPECT_EQ(seen.version, "HTTP/1.1");
  EXPECT_EQ(seen.body, body);
  const std::map<std::string, std::string> expected{
      {"accept", "*/*"},
      {"content-length", std::to_string(body.size())},
      {"host", "127.0.0.1:" + std::to_string(server.port())},
      {"x-one", "1"},
  };
  EXPECT_EQ(seen.headers, expected);  // no User-Agent, no Expect, no Content-Type of its own
}

// A server whose /hop/{n} answers with a redirect to /hop/{n+1} until n reaches `total`.
LoopbackServer::Routes redirect_chain(int total) {
  // n comes from the path capture. With total 10, /hop/0 through /hop/9 each redirect and /hop/10
  // answers, which makes exactly ten redirects.
  return [total](httplib::Server& s) {
    s.Post(R"(/hop/(\d+))",
           [total](const httplib::Request& req, httplib::Response& res, const Reader&) {
             const int n = std::stoi(req.matches[1]);
             if (n < total) {
               res.status = 307;
               res.set_header("Location", "/hop/" + std::to_string(n + 1));
             } else {
               res.set_content("arrived", "text/plain");
             }
           });
  };
}

// Ten redirects are followed, and an eleventh makes the whole post fail as a Redirect error.
TEST_F(HttpClientTest, FollowsTenRedirectsAndNoMore) {
  struct Case {
    int redirects;
    bool arrives;
  };
  for (const Case c : {Case{10, true}, Case{11, false}}) {
    SCOPED_TRACE(c.redirects);
    LoopbackServer server(redirect_chain(c.redirects));
    auto sent = Client::create()->post(json_post(server.base_url() + "/hop/0"));
    if (c.arrives) {
      ASSERT_TRUE(sent.has_value());
      EXPECT_EQ(sent->status, 200);
      EXPECT_EQ(sent->body, "arrived");
    } else {
      ASSERT_FALSE(sent.has_value());
      EXPECT_EQ(sent.error(), Failure::Redirect);
    }
  }
}

// A Location with any scheme but http is not followed, and the post fails as a redirect error.
TEST_F(HttpClientTest, RedirectToAnotherSchemeIsNotFollowed) {
  LoopbackServer server([](httplib::Server& s) {
    s.Post("/away", [](const httplib::Request&, httplib::Response& res, const Reader&) {
      res.status = 302;
      res.set_header("Location", "file:///etc/passwd");
    });
  });
  auto sent = Client::create()->post(json_post(server.base_url() + "/away"));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), Failure::Redirect);
}

// Each case is refused before any traffic: an empty address, one with no scheme, a non-http
// scheme, no host, CR LF or a NUL byte in a header value, and a space in a header name. The length
// argument keeps the NUL byte, which the C-string constructor would cut at.
TEST_F(HttpClientTest, UnusableRequestsAreRefusedBeforeAnyTraffic) {
  LoopbackServer server;
  const std::string base = server.base_url();
  const std::vector<Request> cases{
      json_post(""),
      json_post("127.0.0.1:" + std::to_string(server.port()) + "/no-scheme"),
      json_post("ftp://127.0.0.1:" + std::to_string(server.port()) + "/file"),
      json_post("http://"),
      {base + "/v1", {{"Authorization", "Bearer a\r\nX-Injected: 1"}}, "{}"},
      {base + "/v1", {{"x-api-key", std::string("nul\0byte", 8)}}, "{}"},
      {base + "/v1", {{"Bad Name", "v"}}, "{}"},
  };
  auto client = Client::create();
  for (const Request& request : cases) {
    SCOPED_TRACE(request.url);
    auto sent = client->post(request);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), Failure::Builder);
  }
  EXPECT_TRUE(server.requests().empty());
}

// Space and non-ASCII bytes are percent-encoded, while ':' stays as it is.
TEST_F(HttpClientTest, EscapesWhatAnAddressCannotHold) {
  LoopbackServer server;
  ASSERT_TRUE(
      Client::create()->post(json_post(server.base_url() + "/models/a b\xC3\xA9:go")).has_value());
  EXPECT_EQ(server.only_request().target, "/models/a%20b%C3%A9:go");
}

TEST_F(HttpClientTest, RefusedConnectionIsASendFailure) {
  ClosedPort closed;
  auto sent = Client::create()->post(json_post(closed.base_url() + "/v1"));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), Failure::Send);
}

// The provider promises 100 bytes, writes 9 and returns false, so the connection closes mid-body
// and the post fails as a Body error.
TEST_F(HttpClientTest, BodyThatBreaksOffIsABodyFailure) {
  LoopbackServer server([](httplib::Server& s) {
    s.Post("/cut", [](const httplib::Request&, httplib::Response& res, const Reader&) {
      res.set_content_provider(100, "application/json",
                               [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write("{\"partial", 9);
                                 return false;  // closes the connection mid-body
                               });
    });
  });
  auto sent = Client::create()->post(json_post(server.base_url() + "/cut"));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), Failure::Body);
}

TEST_F(HttpClientTest, FailureTextsNameOnlyTheKind) {
  EXPECT_EQ(describe(Failure::Builder), "builder error");
  EXPECT_EQ(describe(Failure::Send), "error sending request");
  EXPECT_EQ(describe(Failure::Redirect), "error following redirect");
  EXPECT_EQ(describe(Failure::Body), "request or response body error");
}

// The request goes to the proxy in absolute form, with the vendor's name as host. unsetenv runs
// before the assertions, so a failing check cannot leave the proxy set for later tests.
TEST_F(HttpClientTest, TakesTheProxyFromTheEnvironment) {
  LoopbackServer proxy;
  ::setenv("http_proxy", proxy.base_url().c_str(), 1);
  auto sent = Client::create()->post(json_post("http://vendor.invalid/v1/messages"));
  ::unsetenv("http_proxy");
  ASSERT_TRUE(sent.has_value());
  const auto seen = proxy.only_request();
  EXPECT_EQ(seen.target, "http://vendor.invalid/v1/messages");
  EXPECT_EQ(seen.header("host"), "vendor.invalid");
}

// The same remote port means the same TCP connection, so the client's second post reused its first
// connection and the other client opened its own.
TEST_F(HttpClientTest, ReusesItsConnectionsButNeverAnotherClients) {
  LoopbackServer server({}, /*keep_alive=*/true);
  auto client = Client::create();
  auto other = Client::create();
  ASSERT_TRUE(client->post(json_post(server.base_url() + "/1")).has_value());
  ASSERT_TRUE(client->post(json_post(server.base_url() + "/2")).has_value());
  ASSERT_TRUE(other->post(json_post(server.base_url() + "/3")).has_value());
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
  EXPECT_NE(seen[0].remote_port, seen[2].remote_port);
}

// Eight threads send ten posts each through one client. Each body is echoed back, so a reply
// delivered to the wrong caller counts as a failure.
TEST_F(HttpClientTest, ServesConcurrentRequests) {
  LoopbackServer server([](httplib::Server& s) {
    s.Post(R"(/echo/(\d+))",
           [](const httplib::Request&, httplib::Response& res, const Reader& read) {
             std::string body;
             read([&](const char* data, std::size_t size) {
               body.append(data, size);
               return true;
             });
             res.set_content(body, "text/plain");
           });
  });
  auto client = Client::create();
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  std::vector<int> good(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string body = std::to_string(t) + "/" + std::to_string(i);
        auto sent = client->post(json_post(server.base_url() + "/echo/" + std::to_string(t), body));
        if (sent.has_value() && sent->status == 200 && sent->body == body) ++good[t];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, std::vector<int>(kThreads, kEach));
}

// start returns a cancel callable. Calling it ends that request with Cancelled, and destroying the
// client ends the rest the same way.
TEST_F(HttpClientTest, ARequestInFlightEndsCancelledByItsCancelOrWithItsClient) {
  testing::StalledServer stalled;
  auto client = Client::create();
  std::promise<Answer> first, second;
  auto cancel_first = client->start(json_post(stalled.base_url() + "/1"),
                                    [&](Answer a) { first.set_value(std::move(a)); });
  client->start(json_post(stalled.base_url() + "/2"),
                [&](Answer a) { second.set_value(std::move(a)); });
  ASSERT_TRUE(stalled.wait_for_connections(2));
  auto ended = [](std::promise<Answer>& p) {
    auto f = p.get_future();
    // A guard against a hung test, not a measure.
    EXPECT_EQ(f.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    Answer a = f.get();
    return !a.has_value() && a.error() == Failure::Cancelled;
  };
  cancel_first();
  EXPECT_TRUE(ended(first));
  client.reset();
  EXPECT_TRUE(ended(second));
  cancel_first();  // too late, and the client is gone: nothing happens
}

}  // namespace
}  // namespace tarnix::ai::http
