#include "http/engine.h"

#include <unistd.h>

#include <chrono>

#include <asio/bind_executor.hpp>

#include "http/reach.h"

namespace tarnix::http::detail {
namespace {

// The engines of one io_context, ended with it: its destruction shuts them down before the
// reactor their sockets are watched by goes.
class Engines : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit Engines(asio::io_context& io) : service(io) {}

  void add(const std::shared_ptr<Engine>& engine) {
    std::lock_guard hold(lock_);
    std::erase_if(engines_, [](const std::weak_ptr<Engine>& e) { return e.expired(); });
    engines_.push_back(engine);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<Engine>> engines;
    {
      std::lock_guard hold(lock_);
      engines.swap(engines_);
    }
    for (auto& weak : engines)
      if (auto engine = weak.lock()) engine->context_ends();
  }

  std::mutex lock_;
  std::vector<std::weak_ptr<Engine>> engines_;
};

}  // namespace

std::shared_ptr<Engine> Engine::create(asio::io_context& io) {
  auto engine = std::make_shared<Engine>(io);
  // The services the engine's timer and sockets use exist before the one that ends it, and
  // so end after it.
  asio::posix::stream_descriptor registers_descriptors(io);
  asio::use_service<Engines>(io).add(engine);
  engine->multi_ = curl().curl_multi_init();
  TARNIX_CHECK(engine->multi_ != nullptr);
  TARNIX_CHECK(curl().curl_multi_setopt(engine->multi_, CURLMOPT_SOCKETFUNCTION,
                                        &Engine::on_socket) == CURLM_OK);
  TARNIX_CHECK(curl().curl_multi_setopt(engine->multi_, CURLMOPT_SOCKETDATA, engine.get()) ==
               CURLM_OK);
  TARNIX_CHECK(curl().curl_multi_setopt(engine->multi_, CURLMOPT_TIMERFUNCTION,
                                        &Engine::on_timer) == CURLM_OK);
  TARNIX_CHECK(curl().curl_multi_setopt(engine->multi_, CURLMOPT_TIMERDATA, engine.get()) ==
               CURLM_OK);
  engine->share_ = curl().curl_share_init();
  TARNIX_CHECK(engine->share_ != nullptr);
  // Name lookups and TLS sessions are shared between the engine's transfers. All of it is
  // used on its strand only, so needs no locks.
  TARNIX_CHECK(curl().curl_share_setopt(engine->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) ==
               CURLSHE_OK);
  TARNIX_CHECK(curl().curl_share_setopt(engine->share_, CURLSHOPT_SHARE,
                                        CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK);
  return engine;
}

// Called by the library, inside its own calls: only the watches change here.
void Engine::watch(curl_socket_t s, int what) {
  auto it = watches_.find(s);
  if (what == CURL_POLL_REMOVE) {
    if (it == watches_.end()) return;
    if (connections_.contains(s)) {
      it->second->wanted = 0;  // an idle connection in the pool: registering it again costs
      return;
    }
    forget(s);
    return;
  }
  if (it == watches_.end()) {
    auto w = std::make_shared<Watch>(s, *io_);
    asio::error_code error;
    w->descriptor.assign(s, error);
    TARNIX_CHECK(!error);
    it = watches_.emplace(s, std::move(w)).first;
  }
  it->second->wanted = what;
  arm(it->second);
}

// A socket that is to be closed is no longer watched; a wait still pending ends aborted.
void Engine::forget(curl_socket_t s) {
  connections_.erase(s);
  auto it = watches_.find(s);
  if (it == watches_.end()) return;
  const std::shared_ptr<Watch> w = std::move(it->second);
  watches_.erase(it);
  w->removed = true;
  w->descriptor.release();
}

void Engine::arm(const std::shared_ptr<Watch>& w) {
  auto on = [this, self = shared_from_this(), w](int bits) {
    return asio::bind_executor(*strand_, [self, w, bits](const asio::error_code& error) {
      (bits == CURL_CSELECT_IN ? w->reading : w->writing) = false;
      if (error == asio::error::operation_aborted) return;
      self->enter([&] { self->ready(w, error ? CURL_CSELECT_ERR : bits); });
    });
  };
  if ((w->wanted & CURL_POLL_IN) && !w->reading) {
    w->reading = true;
    w->descriptor.async_wait(asio::posix::descriptor_base::wait_read, on(CURL_CSELECT_IN));
  }
  if ((w->wanted & CURL_POLL_OUT) && !w->writing) {
    w->writing = true;
    w->descriptor.async_wait(asio::posix::descriptor_base::wait_write, on(CURL_CSELECT_OUT));
  }
}

void Engine::ready(const std::shared_ptr<Watch>& w, int bits) {
  if (w->removed || shut_) return;
  const int wanted = bits == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
  if (bits != CURL_CSELECT_ERR && !(w->wanted & wanted)) return;
  act(w->fd, bits);
  if (!w->removed && !shut_) arm(w);
}

// Called by the library, inside its own calls. Setting a timer costs a system call, and the
// library moves its deadline often, so the timer only ever moves earlier: firing before the
// library's deadline, or after it has none, just makes it tell the next one.
void Engine::schedule(long ms) {
  if (!timer_ || shut_ || ms < 0) return;
  if (ms == 0) {
    due_ = true;
    if (depth_ > 0 || kicked_) return;  // made as the engine leaves its current entry
    kicked_ = true;
    asio::post(*strand_, [self = shared_from_this()] {
      self->kicked_ = false;
      self->enter([] {});
    });
    return;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  if (armed_ && timer_->expiry() <= deadline) return;
  armed_ = true;
  timer_->expires_at(deadline);
  timer_->async_wait(
      asio::bind_executor(*strand_, [self = shared_from_this()](const asio::error_code& error) {
        if (error || self->shut_) return;
        self->armed_ = false;
        self->enter([&] {
          self->act(CURL_SOCKET_TIMEOUT, 0);
          long next = -1;
          curl().curl_multi_timeout(self->multi_, &next);
          self->schedule(next);
        });
      }));
}

// Lets the library go on with what the socket (or the timer) is ready for, then ends the
// hops that it has ended.
void Engine::act(curl_socket_t s, int bits) {
  int still_running = 0;
  curl().curl_multi_socket_action(multi_, s, bits, &still_running);
  int left = 0;
  while (CURLMsg* msg = curl().curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    void* t = nullptr;
    curl().curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
    hop_ended(*static_cast<Transfer*>(t), msg->data.result);
  }
}

void Engine::begin(std::unique_ptr<Transfer> t) {
  if (shut_) {
    t->ending->end(unexpected(Failure::Cancelled));
    return;
  }
  if (idle_.empty()) {
    t->handle = curl().curl_easy_init();
    TARNIX_CHECK(t->handle != nullptr);
  } else {
    t->handle = idle_.back();
    idle_.pop_back();
  }
  Transfer& started = *t;
  running_.emplace(t->id, std::move(t));
  if (!start_hop(started)) finish(started.id, unexpected(Failure::Send));
}

// Sets the transfer's current hop up and hands it to the library; false when it may not go
// out at all. A confined process looks no name up: the host must be loopback as given.
bool Engine::start_hop(Transfer& t) {
  prepare_hop(t, share_);
  set(t.handle, CURLOPT_OPENSOCKETFUNCTION, &Engine::on_open);
  set(t.handle, CURLOPT_OPENSOCKETDATA, static_cast<void*>(this));
  set(t.handle, CURLOPT_CLOSESOCKETFUNCTION, &Engine::on_close);
  set(t.handle, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
  if (confined_to_own_servers() && !is_loopback_host(url_part(t.url, CURLUPART_HOST))) return false;
  TARNIX_CHECK(curl().curl_multi_add_handle(multi_, t.handle) == CURLM_OK);
  return true;
}

// Takes the transfer off the multi handle and ends it with the answer, unless a cancel has.
void Engine::finish(std::uint64_t id, Answer answer) {
  auto it = running_.find(id);
  if (it == running_.end()) return;
  std::unique_ptr<Transfer> t = std::move(it->second);
  running_.erase(it);
  curl().curl_multi_remove_handle(multi_, t->handle);
  curl().curl_mime_free(t->mime);
  t->mime = nullptr;
  curl().curl_easy_reset(t->handle);
  idle_.push_back(t->handle);
  const std::shared_ptr<Ending> ending = std::move(t->ending);
  t.reset();
  ending->end(std::move(answer));
}

void Engine::hop_ended(Transfer& t, CURLcode code) {
  std::optional<Answer> answer = after_hop(t, code);
  if (answer) {
    finish(t.id, std::move(*answer));
    return;
  }
  curl().curl_multi_remove_handle(multi_, t.handle);
  if (!start_hop(t)) finish(t.id, unexpected(Failure::Send));
}

void Engine::shut_down() {
  if (shut_.exchange(true)) return;
  while (!running_.empty()) finish(running_.begin()->first, unexpected(Failure::Cancelled));
  release();
}

// Frees the library's state and every object of the context the engine holds.
void Engine::release() {
  timer_.reset();
  for (CURL* h : idle_) curl().curl_easy_cleanup(h);
  idle_.clear();
  if (multi_ != nullptr) curl().curl_multi_cleanup(multi_);  // closes the pool's connections
  multi_ = nullptr;
  for (auto& [fd, w] : watches_) {
    w->removed = true;
    w->descriptor.release();
  }
  watches_.clear();
  connections_.clear();
  if (share_ != nullptr) curl().curl_share_cleanup(share_);
  share_ = nullptr;
}

}  // namespace tarnix::http::detail
