/*
 * Exercises http::Client's post and start against loopback servers. It covers the exact request
 * sent, the redirect limit, refusal of malformed requests, escaping, and the failure kinds for
 * refused connections, cut-off bodies and oversized bodies. It also covers the reply-size bound
 * and its memory cost, keep-alive during long waits, confinement to the process's own loopback
 * servers, a proxy from the environment, connection reuse, concurrency and cancellation. Each test
 * checks either the Answer's value or its Failure, usually together with what the server recorded.
 */
#include "http/client.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ai/testing/loopback_server.h"
#include "ai/testing/stalled_server.h"
#include "repetitions.h"

namespace tarnix::http {
namespace {

using testing::ClosedPort;
using testing::LoopbackServer;

using Reader = httplib::ContentReader;

class HttpClientTest : public ::testing::Test {
 protected:
  // Clears the proxy variables before every test, so only the proxy test, which sets its own, goes
  // through a proxy.
  void SetUp() override { testing::clear_proxy_environment(); }
};

// A POST carrying only a Content-Type header and, unless one is given, a small JSON body.
Request json_post(std::string url, std::string body = R"({"a":1})") {
  return {std::move(url), {{"Content-Type", "application/json"}}, std::move(body)};
}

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
  // Header names come back lowercase, and the map must match exactly, so any header the client
  // added on its own would fail here.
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
  // Each hop answers 307 with a relative Location to the next, and hop total answers 200
  // "arrived"; with total 10, /hop/0 needs exactly ten redirects.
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

TEST_F(HttpClientTest, FollowsTenRedirectsAndNoMore) {
  struct Case {
    int redirects;
    bool arrives;
  };
  // Ten redirects are followed to the end; an eleventh makes the request fail as Redirect.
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

TEST_F(HttpClientTest, RedirectToAnotherSchemeIsNotFollowed) {
  LoopbackServer server([](httplib::Server& s) {
    s.Post("/away", [](const httplib::Request&, httplib::Response& res, const Reader&) {
      res.status = 302;
      // A Location with a non-HTTP scheme must end the request as a Redirect failure instead of
      // being followed.
      res.set_header("Location", "file:///etc/passwd");
    });
  });
  auto sent = Client::create()->post(json_post(server.base_url() + "/away"));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), Failure::Redirect);
}

TEST_F(HttpClientTest, UnusableRequestsAreRefusedBeforeAnyTraffic) {
  LoopbackServer server;
  const std::string base = server.base_url();
  // In order: an empty URL, no scheme, an ftp scheme, no host, CR LF inside a header value, a NUL
  // inside a header value and a space in a header name; each must fail as Builder.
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
  // The server saw no request, so every refusal came before any connection.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, EscapesWhatAnAddressCannotHold) {
  LoopbackServer server;
  ASSERT_TRUE(
      Client::create()->post(json_post(server.base_url() + "/models/a b\xC3\xA9:go")).has_value());
  // The space becomes %20 and each of the two non-ASCII bytes becomes its own %XX, while the colon
  // is kept.
  EXPECT_EQ(server.only_request().target, "/models/a%20b%C3%A9:go");
}

TEST_F(HttpClientTest, RefusedConnectionIsASendFailure) {
  // A port nobody listens on, so the connection is refused.
  ClosedPort closed;
  auto sent = Client::create()->post(json_post(closed.base_url() + "/v1"));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), Failure::Send);
}

TEST_F(HttpClientTest, BodyThatBreaksOffIsABodyFailure) {
  LoopbackServer server([](httplib::Server& s) {
    s.Post("/cut", [](const httplib::Request&, httplib::Response& res, const Reader&) {
      // Declares 100 bytes but writes 9 and returns false, so the server closes the connection
      // mid-body.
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

// /bytes/{n} answers n bytes of body with their length; /endless answers a chunked body
// that goes on for as long as it is read (up to 16 times the bound, so that a client without
// one cannot take the machine's memory), counting in `endless_sent` what it handed over.
LoopbackServer::Routes large_bodies(std::atomic<std::size_t>* endless_sent = nullptr) {
  return [endless_sent](httplib::Server& s) {
    // One static 64 KiB chunk serves both routes; being static, the handlers use it without
    // capturing it.
    static const std::string chunk(64 * 1024, 'x');
    s.Post(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res,
                                 const Reader&) {
      // Serves exactly n bytes under a Content-Length, at most one chunk per call.
      res.set_content_provider(std::stoull(req.matches[1]), "text/plain",
                               [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(chunk.data(), std::min(length, chunk.size()));
                               });
    });
    s.Post("/endless",
           [endless_sent](const httplib::Request&, httplib::Response& res, const Reader&) {
             res.set_chunked_content_provider(
                 "text/plain", [endless_sent](std::size_t offset, httplib::DataSink& sink) {
                   // offset is how many bytes have been handed over so far, kept for the memory
                   // test.
                   if (endless_sent) *endless_sent = offset;
                   // Ends at 16 times the bound, so even a client that ignored the bound would
                   // finish.
                   if (offset >= 16 * kMaxReplyBytes) {
                     sink.done();
                     return true;
                   }
                   return sink.write(chunk.data(), chunk.size());
                 });
           });
  };
}

TEST_F(HttpClientTest, AReplyBodyUpToTheBoundIsHeldWholeAndOneBeyondFails) {
  LoopbackServer server(large_bodies());
  struct Case {
    std::string path;
    bool held;
  };
  // A body of exactly kMaxReplyBytes is held whole; one byte more, or the endless stream, must
  // fail with the body failure's text.
  const std::vector<Case> cases{{"/bytes/" + std::to_string(kMaxReplyBytes), true},
                                {"/bytes/" + std::to_string(kMaxReplyBytes + 1), false},
                                {"/endless", false}};
  auto client = Client::create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto sent = client->post(json_post(server.base_url() + c.path));
    if (c.held) {
      ASSERT_TRUE(sent.has_value());
      EXPECT_EQ(sent->body.size(), kMaxReplyBytes);
    } else {
      ASSERT_FALSE(sent.has_value());
      EXPECT_EQ(describe(sent.error()), "request or response body error");
    }
  }
}

// Peak resident set size of this process, which Linux reports in KiB.
long peak_resident_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The client stops reading at the bound, so the server hands over little more than that
// (what the sockets' buffers hold) and memory grows by about the bound, not without end.
TEST_F(HttpClientTest, AnEndlessReplyEndsWithoutTheMemoryGrowingPastTheBound) {
  std::atomic<std::size_t> handed_over{0};
  LoopbackServer server(large_bodies(&handed_over));
  auto client = Client::create();
  const long before = peak_resident_kib();
  auto sent = client->post(json_post(server.base_url() + "/endless"));
  // Since the peak never falls, this counts only new highs reached during the request, converted
  // to MiB.
  const long grown_mib = (peak_resident_kib() - before) / 1024;
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), Failure::Body);
  // What the server handed over stays below the bound plus 16 MiB of socket buffering.
  EXPECT_LT(handed_over.load(), kMaxReplyBytes + 16 * 1024 * 1024);
  // A string doubling up to the bound touches up to about twice the bound.
  // A sanitizer's shadow and quarantine memory dwarf the body.
  if (!tarnix::testing::kSanitized) {
    // Under four times the bound in MiB: were the bound 64 MiB, under 256 MiB of growth.
    EXPECT_LT(grown_mib, 4 * static_cast<long>(kMaxReplyBytes >> 20));
  }
  RecordProperty("peak_growth_mib", std::to_string(grown_mib));
  std::cout << "peak resident growth for an endless reply: " << grown_mib << " MiB\n";
}

// The state of the kernel's timer on the connection from `local_port` to `remote_port`, as
// /proc/net/tcp shows it: 2 while keep-alive probing is armed on an idle connection.
int tcp_timer(int local_port, int remote_port) {
  // Skips the header line, then matches rows by the port suffix of the local and remote address
  // fields.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  char local[32], remote[32];
  // Ports appear as four uppercase hex digits after a colon, so port 8080 becomes :1F90.
  std::snprintf(local, sizeof local, ":%04X", local_port);
  std::snprintf(remote, sizeof remote, ":%04X", remote_port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state, queues, timer;
    fields >> slot >> from >> to >> state >> queues >> timer;
    // The timer field reads as state:when, and its first two characters are the timer state.
    if (from.ends_with(local) && to.ends_with(remote)) return std::stoi(timer.substr(0, 2));
  }
  return -1;
}

// The client sets no time-out of any kind, so no wait, of seconds or of hours, is ended by
// the client; what a silence of a few seconds shows is that nothing is armed against it but
// keep-alive, whose probes a live peer's kernel answers however long its server thinks.
TEST_F(HttpClientTest, ASilentServerIsWaitedForOnAConnectionKeptAlive) {
  // arrived carries the client's port out of the handler, and answering holds the handler until
  // the test releases it.
  std::promise<int> arrived;
  std::promise<void> answer_now;
  std::shared_future<void> answering = answer_now.get_future().share();
  LoopbackServer server([&](httplib::Server& s) {
    s.Post("/think", [&](const httplib::Request& req, httplib::Response& res, const Reader&) {
      arrived.set_value(req.remote_port);
      answering.wait();
      res.set_content("thought", "text/plain");
    });
  });
  auto client = Client::create();
  std::promise<Answer> answer;
  client->start(json_post(server.base_url() + "/think"),
                [&](Answer a) { answer.set_value(std::move(a)); });
  auto client_port = arrived.get_future();
  // The minute only guards against a hang; it is not a measure.
  ASSERT_EQ(client_port.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  const int port = client_port.get();

  // Polls every 20 ms, for up to 30 s, until the client's connection shows keep-alive armed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (tcp_timer(port, server.port()) != 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(tcp_timer(port, server.port()), 2) << "keep-alive is not armed";
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the server's silence
  answer_now.set_value();

  auto ended = answer.get_future();
  ASSERT_EQ(ended.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  const Answer got = ended.get();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->body, "thought");
}

// This machine's first address that is not loopback, if it has one.
std::optional<std::string> outside_address() {
  // Walks the IPv4 interfaces, skipping loopback and those without an address, and stops at the
  // first one found.
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* a = all; a && !found; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK))
      continue;
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    found = text;
  }
  ::freeifaddrs(all);
  return found;
}

// A loopback server in a child process: it answers every request with "reached".
class OtherProcessServer {
 public:
  // The child reports its bound port through the pipe. The parent closes the write end first, so a
  // child that exits early makes the read return short instead of blocking.
  OtherProcessServer() {
    int ports[2];
    EXPECT_EQ(::pipe(ports), 0);
    pid_ = ::fork();
    if (pid_ == 0) serve(ports[1]);  // never returns
    ::close(ports[1]);
    EXPECT_EQ(::read(ports[0], &port_, sizeof port_), static_cast<ssize_t>(sizeof port_));
    ::close(ports[0]);
  }
  // SIGKILL followed by waitpid, so the child neither outlives the test nor stays a zombie.
  ~OtherProcessServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // System calls only: the child of a threaded process.
  [[noreturn]] static void serve(int report) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ::_exit(1);
    const int port = ntohs(addr.sin_port);
    // Failures leave through _exit, which runs none of the exit handlers or stream flushes the
    // child inherited from the parent.
    if (::write(report, &port, sizeof port) != sizeof port) ::_exit(1);
    static const char kReply[] =
        "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nreached";
    for (;;) {
      const int c = ::accept(listener, nullptr, nullptr);
      if (c < 0) continue;
      char request[4096];
      (void)!::read(c, request, sizeof request);
      (void)!::write(c, kReply, sizeof kReply - 1);
      ::close(c);
    }
  }
  pid_t pid_ = -1;
  int port_ = 0;
};

// Every test and fuzz target runs confined: a request to anything but a loopback server of
// its own process fails as one to a closed port does, and reaches nobody.
TEST_F(HttpClientTest, ATestReachesOnlyLoopbackServersOfItsOwnProcess) {
  OtherProcessServer other;
  // Listens on every interface, so the outside address would reach it too when one exists.
  LoopbackServer everywhere({}, false, "0.0.0.0");
  std::vector<std::string> urls{other.base_url() + "/v1"};
  if (const auto outside = outside_address())
    urls.push_back("http://" + *outside + ":" + std::to_string(everywhere.port()) + "/v1");
  auto client = Client::create();
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    auto sent = client->post(json_post(url));
    // The body is printed only when the assertion fails, that is, when the request did get an
    // answer.
    ASSERT_FALSE(sent.has_value()) << sent->body;
    EXPECT_EQ(sent.error(), Failure::Send);
  }
  // Nothing arrived through the outside address either.
  EXPECT_TRUE(everywhere.requests().empty());
  // The same server on loopback is this process's own.
  ASSERT_TRUE(
      client->post(json_post("http://127.0.0.1:" + std::to_string(everywhere.port()) + "/v1"))
          .has_value());
}

TEST_F(HttpClientTest, FailureTextsNameOnlyTheKind) {
  EXPECT_EQ(describe(Failure::Builder), "builder error");
  EXPECT_EQ(describe(Failure::Send), "error sending request");
  EXPECT_EQ(describe(Failure::Redirect), "error following redirect");
  EXPECT_EQ(describe(Failure::Body), "request or response body error");
}

TEST_F(HttpClientTest, TakesTheProxyFromTheEnvironment) {
  LoopbackServer proxy;
  ::setenv("http_proxy", proxy.base_url().c_str(), 1);
  // Nothing listens there: only the proxy can have answered.
  auto sent = Client::create()->post(json_post("http://127.0.0.3:9/v1/messages"));
  ::unsetenv("http_proxy");
  ASSERT_TRUE(sent.has_value());
  const auto seen = proxy.only_request();
  EXPECT_EQ(seen.target, "http://127.0.0.3:9/v1/messages");
  EXPECT_EQ(seen.header("host"), "127.0.0.3:9");
}

TEST_F(HttpClientTest, ReusesItsConnectionsButNeverAnotherClients) {
  LoopbackServer server({}, /*keep_alive=*/true);
  auto client = Client::create();
  auto other = Client::create();
  ASSERT_TRUE(client->post(json_post(server.base_url() + "/1")).has_value());
  ASSERT_TRUE(client->post(json_post(server.base_url() + "/2")).has_value());
  ASSERT_TRUE(other->post(json_post(server.base_url() + "/3")).has_value());
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  // The same client port for the first two requests shows one connection reused, and the other
  // client's different port shows it opened its own.
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
  EXPECT_NE(seen[0].remote_port, seen[2].remote_port);
}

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
    // Each of 8 threads posts ten bodies of the form t/i on one shared client, 80 requests in all,
    // counting the echoes that come back equal.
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

TEST_F(HttpClientTest, ARequestInFlightEndsCancelledByItsCancelOrWithItsClient) {
  testing::StalledServer stalled;
  auto client = Client::create();
  std::promise<Answer> first, second;
  auto cancel_first = client->start(json_post(stalled.base_url() + "/1"),
                                    [&](Answer a) { first.set_value(std::move(a)); });
  client->start(json_post(stalled.base_url() + "/2"),
                [&](Answer a) { second.set_value(std::move(a)); });
  // Both requests must be connected first, so the cancel and the reset hit requests that are
  // really in flight.
  ASSERT_TRUE(stalled.wait_for_connections(2));
  auto ended = [](std::promise<Answer>& p) {
    auto f = p.get_future();
    // A guard against a hung test, not a measure.
    EXPECT_EQ(f.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    Answer a = f.get();
    return !a.has_value() && a.error() == Failure::Cancelled;
  };
  // The cancel ends only the first request; resetting the client ends the second, and both must
  // end as Cancelled.
  cancel_first();
  EXPECT_TRUE(ended(first));
  client.reset();
  EXPECT_TRUE(ended(second));
  cancel_first();  // too late, and the client is gone: nothing happens
}

}  // namespace
}  // namespace tarnix::http
