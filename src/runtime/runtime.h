#pragma once

// The async runtime: an io_context run by worker threads for coroutines and timers, and a
// blocking pool for calls that may block. In virtual mode nothing runs until the test drives
// it, and waiting jumps straight to the next deadline, so a ten-second countdown takes
// microseconds.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace tarnix::runtime {

template <class T = void>
using Task = asio::awaitable<T>;

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

class Runtime {
 public:
  // Real time: `workers` threads run the coroutines; `blocking_threads` run blocking calls.
  static std::unique_ptr<Runtime> create(int workers = 2, int blocking_threads = 4);
  // Virtual time: coroutines run only inside run_until_idle() and run_for(), on the
  // calling thread; blocking calls still run on real threads.
  static std::unique_ptr<Runtime> create_virtual(int blocking_threads = 4);

  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context::executor_type executor() { return io_.get_executor(); }
  bool is_virtual() const { return virtual_; }

  // Starts a task that nobody awaits. An exception escaping it ends the process.
  void spawn(Task<void> task);

  // The monotonic clock; virtual in virtual mode (starting at an arbitrary fixed instant).
  Clock::time_point now() const;

  // Suspends the calling task for `d`.
  Task<void> sleep(Duration d);

  // Runs `fn` on the blocking pool and resumes the caller with its result.
  template <class F>
  auto run_blocking(F fn) -> Task<std::invoke_result_t<F>>;

  // Virtual mode: runs ready tasks and fires timers in deadline order until nothing is left
  // to do. Returns the number of timers fired.
  std::size_t run_until_idle();
  // Virtual mode: like run_until_idle, but fires only timers due within `d` from now, then
  // leaves the clock at now + d.
  void run_for(Duration d);

  // Real mode: stops the workers and waits for them. Called by the destructor.
  void shutdown();

 private:
  explicit Runtime(bool is_virtual, int workers, int blocking_threads);

  struct VirtualTimer {
    Clock::time_point deadline;
    std::uint64_t order;
    std::function<void()> fire;
  };

  static bool fires_later(const VirtualTimer& a, const VirtualTimer& b);
  void add_virtual_timer(Clock::time_point deadline, std::function<void()> fire);
  void drain(std::optional<Clock::time_point> limit);
  void begin_blocking();
  void end_blocking();

  const bool virtual_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;

  // Virtual mode state; touched only by the driving thread, except the blocking count.
  Clock::time_point virtual_now_;
  std::vector<VirtualTimer> timers_;  // a heap on (deadline, order)
  std::uint64_t next_order_ = 0;
  std::atomic<int> blocking_in_flight_{0};
};

template <class F>
auto Runtime::run_blocking(F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto caller = co_await asio::this_coro::executor;
  if constexpr (std::is_void_v<R>) {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, caller](auto handler, F fn) {
          begin_blocking();
          asio::post(blocking_, [this, caller, fn = std::move(fn),
                                 handler = std::move(handler)]() mutable {
            fn();
            asio::post(caller, [this, handler = std::move(handler)]() mutable {
              end_blocking();
              std::move(handler)();
            });
          });
        },
        asio::use_awaitable, std::move(fn));
  } else {
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
        [this, caller](auto handler, F fn) {
          begin_blocking();
          asio::post(blocking_, [this, caller, fn = std::move(fn),
                                 handler = std::move(handler)]() mutable {
            R result = fn();
            asio::post(caller, [this, handler = std::move(handler),
                                result = std::move(result)]() mutable {
              end_blocking();
              std::move(handler)(std::move(result));
            });
          });
        },
        asio::use_awaitable, std::move(fn));
  }
}

}  // namespace tarnix::runtime
