#pragma once

// The async runtime: an io_context run by worker threads for coroutines and timers, and a
// blocking pool for calls that may block. In virtual mode nothing runs until the test drives
// it, and waiting jumps straight to the next deadline, so a ten-second countdown takes
// microseconds. Work done on threads of its own (a blocking call, an HTTP transfer) is an
// external operation: virtual time stands still while one is in flight, and shutdown
// cancels what can be cancelled and waits a bounded time for the rest.
// No task, handler or callback ever runs under one of the runtime's locks.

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
#include <unordered_map>
#include <utility>
#include <variant>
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

  asio::io_context::executor_type executor() { return io_->get_executor(); }
  bool is_virtual() const { return virtual_; }

  // Queues a task that nobody awaits; it starts on a runtime thread, never inside this call,
  // so a caller may hold its own state across spawn. An exception escaping it ends the process.
  void spawn(Task<void> task);

  // The monotonic clock; virtual in virtual mode (starting at an arbitrary fixed instant).
  Clock::time_point now() const;

  // Suspends the calling task for `d`.
  Task<void> sleep(Duration d);

  // Runs `fn` on the blocking pool and resumes the caller with its result.
  template <class F>
  auto run_blocking(F fn) -> Task<std::invoke_result_t<F>>;

  // An operation that runs on another thread and ends by calling `done` once, from any
  // thread. `start(done)` begins it and answers how to cancel it (empty when it cannot be):
  // a cancelled operation still calls `done`, soon.
  template <class R>
  using Done = std::function<void(R)>;
  using Cancel = std::function<void()>;
  template <class R, class Start>
  Task<R> run_external(Start start);

  // Virtual mode: runs ready tasks and fires timers in deadline order until nothing is left
  // to do. Returns the number of timers fired.
  std::size_t run_until_idle();
  // Virtual mode: like run_until_idle, but fires only timers due within `d` from now, then
  // leaves the clock at now + d.
  void run_for(Duration d);

  // Ends the runtime: no task starts or resumes from now on, external operations are
  // cancelled, and the workers and the operations' threads are waited for, at most `grace`.
  // Then every task still suspended (on a timer, on an operation) is destroyed without
  // resuming. False when something did not end in time: it may still use what it refers
  // to, so the caller must not free that, and the runtime must not be destroyed.
  // The destructor calls it and treats false as fatal.
  bool shutdown(Duration grace = std::chrono::seconds(10));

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
  // 0 once the runtime is stopping: the operation must not start.
  std::uint64_t begin_external();
  void set_cancel(std::uint64_t id, Cancel cancel);
  void end_external(std::uint64_t id);
  // Keeps a task that must not resume until it can be destroyed on a thread of the runtime.
  void drop(std::function<void()> keep);

  const bool virtual_;
  std::optional<asio::io_context> io_;  // reset by shutdown, which destroys what it holds
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  bool shut_down_ = false;

  // External operations whose `done` has not been called yet, with their cancellation.
  std::mutex external_lock_;
  std::condition_variable external_changed_;
  bool stopping_ = false;
  int workers_running_ = 0;
  int spawning_ = 0;  // spawn calls past the stopping test that have not posted their task yet
  std::uint64_t next_external_ = 1;
  std::unordered_map<std::uint64_t, Cancel> external_;

  // Virtual mode state; touched only by the driving thread, except the blocking count.
  // Read from any thread: a port called off the runtime may ask the time.
  std::atomic<Clock::time_point> virtual_now_;
  std::vector<VirtualTimer> timers_;  // a heap on (deadline, order)
  std::uint64_t next_order_ = 0;
  std::atomic<int> blocking_in_flight_{0};
};

// A suspended task's completion handler and where to resume it, until the operation ends.
template <class Handler>
struct PendingResume {
  std::mutex lock;
  std::optional<Handler> handler;
  std::optional<asio::any_io_executor> caller;
};

template <class R, class Start>
Task<R> Runtime::run_external(Start start) {
  auto caller = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
      [this, caller](auto handler, Start start) {
        // The task is held here until `done`; copies of `done` that outlive it hold nothing
        // of the task, which must go before the context does.
        auto pending = std::make_shared<PendingResume<decltype(handler)>>();
        pending->handler.emplace(std::move(handler));
        pending->caller.emplace(caller);
        const std::uint64_t id = begin_external();
        if (id == 0) {
          drop([pending] {});
          return;
        }
        begin_blocking();
        Done<R> done = [this, id, pending](R result) {
          {
            std::unique_lock hold(pending->lock);
            if (!pending->handler) return;
            auto resume = std::move(*pending->handler);
            auto to = std::move(*pending->caller);
            pending->handler.reset();
            pending->caller.reset();
            hold.unlock();
            asio::post(to,
                       [this, resume = std::move(resume), result = std::move(result)]() mutable {
                         end_blocking();
                         std::move(resume)(std::move(result));
                       });
          }
          end_external(id);
        };
        set_cancel(id, start(std::move(done)));
      },
      asio::use_awaitable, std::move(start));
}

template <class F>
auto Runtime::run_blocking(F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    auto call = [fn = std::move(fn)]() mutable {
      fn();
      return std::monostate{};
    };
    co_await run_blocking(std::move(call));
  } else {
    // A blocking call cannot be cancelled: shutdown waits for it.
    auto start = [this, fn = std::move(fn)](Done<R> done) mutable -> Cancel {
      asio::post(blocking_, [fn = std::move(fn), done = std::move(done)]() mutable { done(fn()); });
      return {};
    };
    co_return co_await run_external<R>(std::move(start));
  }
}

}  // namespace tarnix::runtime
