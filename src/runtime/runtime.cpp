#include "runtime/runtime.h"

#include <algorithm>

#include "base/check.h"

namespace tarnix::runtime {
namespace {

// Completion handlers are move-only; timers keep them behind a copyable function.
template <class Handler>
std::function<void()> share(Handler handler) {
  auto held = std::make_shared<Handler>(std::move(handler));
  return [held] { std::move(*held)(); };
}

}  // namespace

std::unique_ptr<Runtime> Runtime::create(int workers, int blocking_threads) {
  return std::unique_ptr<Runtime>(new Runtime(false, workers, blocking_threads));
}

std::unique_ptr<Runtime> Runtime::create_virtual(int blocking_threads) {
  return std::unique_ptr<Runtime>(new Runtime(true, 0, blocking_threads));
}

Runtime::Runtime(bool is_virtual, int workers, int blocking_threads)
    : virtual_(is_virtual),
      work_(io_.get_executor()),
      blocking_(static_cast<std::size_t>(blocking_threads)),
      virtual_now_(Clock::time_point{} + std::chrono::hours(1)) {
  for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  work_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
  workers_.clear();
  blocking_.join();
}

void Runtime::spawn(Task<void> task) {
  asio::co_spawn(io_, std::move(task), [](std::exception_ptr e) {
    if (e) fatal("a task failed with an exception");
  });
}

Clock::time_point Runtime::now() const { return virtual_ ? virtual_now_ : Clock::now(); }

Task<void> Runtime::sleep(Duration d) {
  if (!virtual_) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
    co_return;
  }
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, d](auto handler) { add_virtual_timer(virtual_now_ + d, share(std::move(handler))); },
      asio::use_awaitable);
}

void Runtime::add_virtual_timer(Clock::time_point deadline, std::function<void()> fire) {
  timers_.push_back({deadline, next_order_++, std::move(fire)});
  std::push_heap(timers_.begin(), timers_.end(), &Runtime::fires_later);
}

bool Runtime::fires_later(const VirtualTimer& a, const VirtualTimer& b) {
  return a.deadline != b.deadline ? a.deadline > b.deadline : a.order > b.order;
}

void Runtime::begin_blocking() { ++blocking_in_flight_; }
void Runtime::end_blocking() { --blocking_in_flight_; }

void Runtime::drain(std::optional<Clock::time_point> limit) {
  TARNIX_CHECK(virtual_);
  for (;;) {
    io_.restart();
    io_.poll();
    if (blocking_in_flight_ > 0) {
      // A blocking call posts its completion here; end_blocking runs inside that handler.
      io_.run_one();
      continue;
    }
    if (timers_.empty()) return;
    if (limit && timers_.front().deadline > *limit) return;
    std::pop_heap(timers_.begin(), timers_.end(), &Runtime::fires_later);
    VirtualTimer timer = std::move(timers_.back());
    timers_.pop_back();
    virtual_now_ = std::max(virtual_now_, timer.deadline);
    asio::post(io_, std::move(timer.fire));
  }
}

std::size_t Runtime::run_until_idle() {
  std::size_t before = next_order_ - timers_.size();
  drain(std::nullopt);
  return next_order_ - timers_.size() - before;
}

void Runtime::run_for(Duration d) {
  Clock::time_point until = virtual_now_ + d;
  drain(until);
  virtual_now_ = std::max(virtual_now_, until);
}

}  // namespace tarnix::runtime
