#include "runtime/runtime.h"

#include <algorithm>

#include "base/check.h"

namespace tarnix::runtime {
namespace {

// Completion handlers are move-only; timers keep them behind a copyable function.
template <class Handler>
std::function<void()> share(Handler handler) {
  auto held = std::make_shared<Handler>(std::move(handler));
  return [held] { std::move (*held)(); };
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
      io_(std::in_place),
      work_(io_->get_executor()),
      blocking_(static_cast<std::size_t>(blocking_threads)),
      virtual_now_(Clock::time_point{} + std::chrono::hours(1)) {
  workers_running_ = workers;
  for (int i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      io_->run();
      std::lock_guard hold(external_lock_);
      --workers_running_;
      external_changed_.notify_all();
    });
  }
}

Runtime::~Runtime() {
  if (!shutdown()) fatal("the runtime did not stop: a thread of it is still busy");
}

bool Runtime::shutdown(Duration grace) {
  if (shut_down_) return true;
  std::vector<Cancel> cancels;
  {
    std::lock_guard hold(external_lock_);
    stopping_ = true;
    for (auto& [id, cancel] : external_)
      if (cancel) cancels.push_back(cancel);
  }
  work_.reset();
  io_->stop();
  for (Cancel& cancel : cancels) cancel();
  {
    std::unique_lock hold(external_lock_);
    const bool ended = external_changed_.wait_for(hold, grace, [this] {
      return external_.empty() && workers_running_ == 0 && spawning_ == 0;
    });
    if (!ended) return false;
  }
  for (auto& t : workers_) t.join();
  workers_.clear();
  blocking_.join();
  // Every task still suspended goes, without resuming: those on virtual timers first,
  // while the context they hold work on still exists.
  timers_.clear();
  io_.reset();
  shut_down_ = true;
  return true;
}

void Runtime::spawn(Task<void> task) {
  {
    std::lock_guard hold(external_lock_);
    if (stopping_) return;  // the task is dropped unstarted
    ++spawning_;
  }
  // co_spawn starts the task inline when called on a runtime thread, so the caller would run
  // the task before spawn returns (and again in any spawn it makes). Posting the co_spawn
  // starts it later, from the queue, with nothing of the caller's held.
  asio::post(*io_, [this, task = std::move(task)]() mutable {
    asio::co_spawn(*io_, std::move(task), [](std::exception_ptr e) {
      if (e) fatal("a task failed with an exception");
    });
  });
  std::lock_guard hold(external_lock_);
  --spawning_;
  external_changed_.notify_all();
}

std::uint64_t Runtime::begin_external() {
  std::lock_guard hold(external_lock_);
  if (stopping_) return 0;
  const std::uint64_t id = next_external_++;
  external_.emplace(id, Cancel{});
  return id;
}

void Runtime::set_cancel(std::uint64_t id, Cancel cancel) {
  if (!cancel) return;
  {
    std::lock_guard hold(external_lock_);
    auto it = external_.find(id);
    if (it == external_.end()) return;  // already done
    if (!stopping_) {
      it->second = std::move(cancel);
      return;
    }
  }
  cancel();  // the runtime began to stop while the operation was starting
}

void Runtime::end_external(std::uint64_t id) {
  std::lock_guard hold(external_lock_);
  external_.erase(id);
  external_changed_.notify_all();
}

void Runtime::drop(std::function<void()> keep) { asio::post(*io_, std::move(keep)); }

Clock::time_point Runtime::now() const { return virtual_ ? virtual_now_.load() : Clock::now(); }

Task<void> Runtime::sleep(Duration d) {
  if (!virtual_) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
    co_return;
  }
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, d](auto handler) {
        add_virtual_timer(virtual_now_.load() + d, share(std::move(handler)));
      },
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
    io_->restart();
    io_->poll();
    if (blocking_in_flight_ > 0) {
      // An external operation posts its completion here; end_blocking runs inside that
      // handler.
      io_->run_one();
      continue;
    }
    if (timers_.empty()) return;
    if (limit && timers_.front().deadline > *limit) return;
    std::pop_heap(timers_.begin(), timers_.end(), &Runtime::fires_later);
    VirtualTimer timer = std::move(timers_.back());
    timers_.pop_back();
    virtual_now_ = std::max(virtual_now_.load(), timer.deadline);
    asio::post(*io_, std::move(timer.fire));
  }
}

std::size_t Runtime::run_until_idle() {
  std::size_t before = next_order_ - timers_.size();
  drain(std::nullopt);
  return next_order_ - timers_.size() - before;
}

void Runtime::run_for(Duration d) {
  Clock::time_point until = virtual_now_.load() + d;
  drain(until);
  virtual_now_ = std::max(virtual_now_.load(), until);
}

}  // namespace tarnix::runtime
