#pragma once

// A one-shot signal between tasks: wait() resumes once open() has been called, at once when it
// already has. Safe to use from any thread; each waiter resumes on its own executor.

#include <functional>
#include <mutex>
#include <vector>

#include "runtime/runtime.h"

namespace tarnix::runtime {

class Gate {
 public:
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void open();
  bool is_open() const;
  Task<void> wait();

 private:
  mutable std::mutex mutex_;
  bool open_ = false;
  std::vector<std::function<void()>> waiters_;  // each posts one suspended wait() back
};

}  // namespace tarnix::runtime
