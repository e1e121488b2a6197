/*
 * Implements the one-shot Gate: open() sets the flag and takes the waiter list under the mutex,
 * then resumes those waiters outside it, while wait() either queues a resume callback or resumes
 * at once.
 */
#include "runtime/gate.h"

#include <memory>
#include <utility>

namespace tarnix::runtime {

void Gate::open() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(mutex_);
    open_ = true;
    waiting.swap(waiters_);
  }
  // Each resume only posts the handler to its executor, so no waiter's code runs inside open().
  for (auto& resume : waiting) resume();
}

bool Gate::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

Task<void> Gate::wait() {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        // The handler is move-only; the stored callable must be copyable.
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        std::function<void()> resume = [held] { asio::post(std::move(*held)); };
        {
          std::lock_guard lock(mutex_);
          // Checked under the lock open() takes, so a wait racing open() is never lost.
          if (!open_) {
            waiters_.push_back(std::move(resume));
            return;
          }
        }
        resume();
      },
      asio::use_awaitable);
}

}  // namespace tarnix::runtime
