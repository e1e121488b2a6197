// The native cost of one completion round trip against a loopback server (request building,
// the HTTP exchange on the client's transfer thread awaited by the runtime, parsing), beside
// the bare exchange of the same request bytes over a plain socket, which is the floor the
// first can approach. Between the two, the HTTP client's exchange awaited by a plain thread
// shows what the runtime's hops add.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "ai/complete.h"
#include "ai/openai.h"
#include "base/check.h"

namespace tarnix::ai {
namespace {

const std::string kReply =
    R"({"id":"chatcmpl-1","object":"chat.completion","created":1700000000,"model":"gpt-4o",)"
    R"("choices":[{"index":0,"message":{"role":"assistant","content":"The quick brown fox )"
    R"(jumps over the lazy dog."},"finish_reason":"stop"}],"usage":{"prompt_tokens":21,)"
    R"("completion_tokens":10,"total_tokens":31}})";
const std::string kSystem = "Fix the grammar and spelling of the text. Answer with the text only.";
const std::string kUser = "the quick brown fox jump over the lazy dog";

// An OpenAI stand-in that answers every request with the same reply.
class Server {
 public:
  Server() {
    server_.Post(".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kReply, "application/json");
    });
    // One connection for the whole run, and no small-write delays on the server's side.
    server_.set_keep_alive_max_count(1u << 30);
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    TARNIX_CHECK(port_ > 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Server() {
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  TARNIX_CHECK(fd >= 0);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  TARNIX_CHECK(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
  return fd;
}

// Reads one HTTP message (head and Content-Length body) from `fd`.
std::string read_message(int fd) {
  std::string in;
  char buf[16384];
  std::size_t total = std::string::npos;
  while (total == std::string::npos || in.size() < total) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    TARNIX_CHECK(n > 0);
    in.append(buf, static_cast<std::size_t>(n));
    const std::size_t head_end = in.find("\r\n\r\n");
    if (total == std::string::npos && head_end != std::string::npos) {
      std::size_t at = in.find("ontent-Length: ");
      if (at == std::string::npos) at = in.find("ontent-length: ");
      TARNIX_CHECK(at != std::string::npos && at < head_end);
      total = head_end + 4 + std::strtoul(in.c_str() + at + 15, nullptr, 10);
    }
  }
  return in;
}

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    TARNIX_CHECK(n > 0);
    sent += static_cast<std::size_t>(n);
  }
}

// The exact bytes the client sends for the benchmark's completion, caught on a plain socket.
std::string captured_request(runtime::Runtime& rt) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  TARNIX_CHECK(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
  TARNIX_CHECK(::listen(listener, 1) == 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string request;
  std::thread catcher([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    request = read_message(fd);
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                 "Content-Length: " + std::to_string(kReply.size()) + "\r\n\r\n" + kReply);
    ::close(fd);
  });
  auto client = http::Client::create();
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  AiProviders providers{{base, client}, ApiClient{"sk-bench", base + "/v1", client}, {}, {}};
  std::promise<AiResult> done;
  auto once = [&]() -> runtime::Task<void> {
    done.set_value(co_await complete(rt, kSystem, kUser, "gpt-4o", providers, state::Provider::OpenAi));
  };
  rt.spawn(once());
  TARNIX_CHECK(done.get_future().get().has_value());
  catcher.join();
  ::close(listener);
  return request;
}

// A runtime and the OpenAI providers on the stand-in, for the completion benchmarks.
struct OnTheRuntime {
  OnTheRuntime() {
    ::unsetenv("http_proxy");
    ::unsetenv("all_proxy");
  }
  runtime::Task<AiResult> complete_one() const {
    return complete(*rt, kSystem, kUser, "gpt-4o", providers, state::Provider::OpenAi);
  }

  Server server;
  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create(1, 1);
  std::shared_ptr<http::Client> client = http::Client::create();
  const AiProviders providers{{server.base_url(), client},
                              ApiClient{"sk-bench", server.base_url() + "/v1", client}, {}, {}};
};

void CompletionRoundTrip(benchmark::State& state) {
  const OnTheRuntime on;
  for (auto _ : state) {
    std::promise<AiResult> done;
    auto one = [&]() -> runtime::Task<void> { done.set_value(co_await on.complete_one()); };
    on.rt->spawn(one());
    AiResult result = done.get_future().get();
    TARNIX_CHECK(result.has_value());
    benchmark::DoNotOptimize(result);
  }
}

// The path as the program runs it: one runtime task awaiting completions one after another,
// with no other thread handing each one over and waiting for it.
void CompletionsInARow(benchmark::State& state) {
  constexpr int kInARow = 32;
  const OnTheRuntime on;
  for (auto _ : state) {
    std::promise<int> done;
    auto run = [&]() -> runtime::Task<void> {
      int good = 0;
      for (int i = 0; i < kInARow; ++i) {
        AiResult result = co_await on.complete_one();
        good += result.has_value() ? 1 : 0;
      }
      done.set_value(good);
    };
    on.rt->spawn(run());
    TARNIX_CHECK(done.get_future().get() == kInARow);
  }
  // Time per completion, beside the per-exchange figures of the others.
  state.counters["per_completion"] = benchmark::Counter(
      kInARow, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void HttpClientExchange(benchmark::State& state) {
  Server server;
  auto client = http::Client::create();
  const ApiClient openai{"sk-bench", server.base_url(), client};
  const http::Request request = openai::chat_request(openai, kSystem, kUser, "gpt-4o");
  for (auto _ : state) {
    auto sent = client->post(request);
    TARNIX_CHECK(sent.has_value() && sent->status == 200);
    benchmark::DoNotOptimize(sent);
  }
}

void BareLoopbackExchange(benchmark::State& state) {
  Server server;
  std::string request;
  {
    auto rt = runtime::Runtime::create(1, 1);
    request = captured_request(*rt);
  }
  const int fd = connect_to(server.port());
  for (auto _ : state) {
    send_all(fd, request);
    std::string reply = read_message(fd);
    benchmark::DoNotOptimize(reply);
  }
  ::close(fd);
}

BENCHMARK(CompletionRoundTrip)->UseRealTime();
BENCHMARK(CompletionsInARow)->UseRealTime();
BENCHMARK(HttpClientExchange)->UseRealTime();
BENCHMARK(BareLoopbackExchange)->UseRealTime();

}  // namespace
}  // namespace tarnix::ai

BENCHMARK_MAIN();
