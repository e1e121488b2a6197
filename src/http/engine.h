#pragma once

// The HTTP client's transfer engine: a reactor that drives libcurl's multi interface from an
// asio io_context.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <curl/curl.h>
#include <asio/dispatch.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "http/transfer.h"

namespace tarnix::http::detail {

// The transfers of one client on one io_context: a multi handle, with its pool of
// connections, driven by that context's own event loop. The library names the sockets to
// watch and when to be called back; the context's reactor waits for them, so a transfer
// awaited by a task on that context wakes no other thread. Everything runs on one strand.
class Engine : public std::enable_shared_from_this<Engine> {
 public:
  using Clock = asio::steady_timer::clock_type;

  static std::shared_ptr<Engine> create(asio::io_context& io);

  explicit Engine(asio::io_context& io)
      : io_(&io), strand_(std::in_place, io.get_executor()), timer_(std::in_place, io) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() { release(); }

  const asio::io_context* context() const { return io_; }
  bool shut() const { return shut_; }

  // From any thread; at once when called on a thread that runs the context. Once the
  // context has ended, the transfer ends cancelled.
  void start(std::unique_ptr<Transfer> t) {
    const std::shared_ptr<Ending> ending = t->ending;
    auto begin = [self = shared_from_this(), t = std::move(t)]() mutable {
      self->enter([&] { self->begin(std::move(t)); });
    };
    bool gone = false;
    bool here = false;
    {
      std::lock_guard hold(life_);
      gone = gone_;
      here = !gone && io_->get_executor().running_in_this_thread();
      if (!gone && !here) asio::post(*strand_, std::move(begin));
    }
    if (gone) {
      ending->end(unexpected(Failure::Cancelled));
    } else if (here) {
      asio::dispatch(*strand_, std::move(begin));  // the context cannot end meanwhile
    }
  }
  // From any thread: the transfer's handle goes back to the pool of idle ones.
  void drop(std::uint64_t id) {
    post_unless_gone([self = shared_from_this(), id] {
      self->enter([&] { self->finish(id, unexpected(Failure::Cancelled)); });
    });
  }
  // From any thread: every transfer ends cancelled, and so does every later one.
  void close() {
    post_unless_gone([self = shared_from_this()] { self->shut_down(); });
  }
  // The same at once, when the context ends and nothing of it runs any more; from then on
  // nothing is queued on it.
  void context_ends() {
    {
      std::lock_guard hold(life_);
      gone_ = true;
    }
    shut_down();
    std::lock_guard hold(life_);
    strand_.reset();
  }

 private:
  struct Watch {
    Watch(curl_socket_t s, asio::io_context& io) : fd(s), descriptor(io) {}
    // The socket is the library's: never closed here.
    ~Watch() {
      if (descriptor.is_open()) descriptor.release();
    }
    curl_socket_t fd;
    asio::posix::stream_descriptor descriptor;
    int wanted = 0;  // CURL_POLL_IN and CURL_POLL_OUT bits
    bool reading = false;
    bool writing = false;
    bool removed = false;
  };

  static int on_socket(CURL*, curl_socket_t s, int what, void* engine, void*) {
    static_cast<Engine*>(engine)->watch(s, what);
    return 0;
  }
  static int on_timer(CURLM*, long ms, void* engine) {
    static_cast<Engine*>(engine)->schedule(ms);
    return 0;
  }
  static curl_socket_t on_open(void* engine, curlsocktype purpose, curl_sockaddr* address) {
    const curl_socket_t s = open_socket(purpose, address);
    if (s != CURL_SOCKET_BAD) static_cast<Engine*>(engine)->connections_.insert(s);
    return s;
  }
  static int on_close(void* engine, curl_socket_t s) {
    static_cast<Engine*>(engine)->forget(s);
    return ::close(s);
  }

  // Every entry from the context goes through here: a call the library asks for with a
  // deadline already passed is made before the entry ends, instead of a trip through the
  // context's queue.
  template <class Step>
  void enter(Step step) {
    ++depth_;
    step();
    while (depth_ == 1 && due_ && !shut_) {
      due_ = false;
      act(CURL_SOCKET_TIMEOUT, 0);
    }
    --depth_;
  }
  template <class Step>
  void post_unless_gone(Step step) {
    std::lock_guard hold(life_);
    if (!gone_) asio::post(*strand_, std::move(step));
  }
  void shut_down();
  void watch(curl_socket_t s, int what);
  void forget(curl_socket_t s);
  void arm(const std::shared_ptr<Watch>& w);
  void ready(const std::shared_ptr<Watch>& w, int bits);
  void schedule(long ms);
  void act(curl_socket_t s, int bits);
  void begin(std::unique_ptr<Transfer> t);
  bool start_hop(Transfer& t);
  void finish(std::uint64_t id, Answer answer);
  void hop_ended(Transfer& t, CURLcode code);
  void release();

  asio::io_context* io_;
  // Reset when the context ends: nothing of it may outlive it.
  std::optional<asio::strand<asio::io_context::executor_type>> strand_;
  std::optional<asio::steady_timer> timer_;
  bool armed_ = false;   // the timer waits
  bool kicked_ = false;  // a call for a deadline already passed is queued
  bool due_ = false;     // the library asked to be called for a deadline already passed
  int depth_ = 0;        // entries into the engine under way on its strand
  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;
  std::atomic<bool> shut_{false};
  std::mutex life_;
  bool gone_ = false;  // the context has ended (under life_)
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  // The sockets of connections, opened and closed through the engine: watched from the first
  // wait to their close, across the transfers that reuse them.
  std::unordered_set<curl_socket_t> connections_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> running_;
  std::vector<CURL*> idle_;  // easy handles kept for later requests
};

}  // namespace tarnix::http::detail
