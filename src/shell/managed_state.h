#pragma once

// Values an application holds from start-up to exit, looked up by type from any thread.
// Nothing is ever removed, so a reference handed out stays valid for the application's life.

#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>
#include <vector>

namespace tarnix::shell {

class ManagedState {
 public:
  // Registers `value` under its type; a type registered before keeps its first value and
  // the call answers false.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_) {
      if (e.type == typeid(T)) return false;
    }
    entries_.push_back({typeid(T), std::move(value)});
    return true;
  }

  template <class T>
  T* get() const {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_) {
      if (e.type == typeid(T)) return static_cast<T*>(e.value.get());
    }
    return nullptr;
  }

  // Forgets every value; they are destroyed outside the lock, so their destructors may
  // look up others.
  void clear() {
    std::vector<Entry> gone;
    {
      std::lock_guard lock(mutex_);
      gone.swap(entries_);
    }
    while (!gone.empty()) gone.pop_back();  // the last registered goes first
  }

  // The registered types, in registration order.
  std::vector<std::type_index> types() const {
    std::lock_guard lock(mutex_);
    std::vector<std::type_index> out;
    for (const Entry& e : entries_) out.push_back(e.type);
    return out;
  }

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> value;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace tarnix::shell
