#pragma once

// A value behind its own mutex. Hold the guard for a short copy or change only: never across
// a file operation, a network request or a wait.

#include <mutex>
#include <utility>

namespace tarnix::app_state {

template <class T>
class Locked {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Locked;
    Guard(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  Guard lock() { return Guard(mutex_, value_); }
  T copy() { return *lock(); }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace tarnix::app_state
