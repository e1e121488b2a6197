/*
 * Answers a yes-or-no question from a cached value without waiting. A shared State holds the last
 * answer and an asking flag under one mutex. look reads the answer and calls ask_again, which runs
 * the question on the blocking pool in a spawned task and stores the result. The constructor asks
 * at once or after a delay.
 */
#include "lib/cached_probe.h"

#include <mutex>
#include <utility>

namespace tarnix::lib {

struct CachedProbe::State {
  explicit State(std::function<bool()> a) : ask(std::move(a)) {}
  const std::function<bool()> ask;
  std::mutex mutex;
  bool answer = false;
  bool asking = false;
};

CachedProbe::CachedProbe(runtime::Runtime& runtime, std::function<bool()> ask,
                         runtime::Duration first_after)
    : runtime_(&runtime), state_(std::make_shared<State>(std::move(ask))) {
  if (first_after <= runtime::Duration::zero()) {
    ask_again();
    return;
  }
  runtime_->spawn([](CachedProbe probe, runtime::Duration wait) -> runtime::Task<void> {
    co_await probe.runtime_->sleep(wait);
    probe.ask_again();
  }(*this, first_after));
}

bool CachedProbe::look() const {
  bool answer = false;
  {
    std::lock_guard lock(state_->mutex);
    answer = state_->answer;
  }
  // Called after the lock is released, because ask_again takes the same non-recursive mutex.
  ask_again();
  return answer;
}

void CachedProbe::ask_again() const {
  {
    std::lock_guard lock(state_->mutex);
    // A set flag means an asking is already in flight, so at most one runs.
    if (std::exchange(state_->asking, true)) return;
  }
  runtime_->spawn([](runtime::Runtime& rt, std::shared_ptr<State> state) -> runtime::Task<void> {
    // The closure borrows from the frame, which outlives it (GCC 12 miscompiles a
    // shared_ptr copied into a closure built inside a co_await).
    const bool answer = co_await rt.run_blocking([&state] { return state->ask(); });
    std::lock_guard lock(state->mutex);
    state->answer = answer;
    state->asking = false;
  }(*runtime_, state_));
}

}  // namespace tarnix::lib
