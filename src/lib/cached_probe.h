#pragma once

// A yes-or-no question about the desktop that may have to wait on another program (a sound
// server that accepts and never answers), for callers that must not wait: the main thread.
// Each look answers the last answer known at once and starts one asking on the blocking
// pool, unless one is still on its way; so an answer is never older than the look before.

#include <functional>
#include <memory>

#include "runtime/runtime.h"

namespace tarnix::lib {

class CachedProbe {
 public:
  // The first asking starts after `first_after`, or with the first look when that comes
  // sooner; until it answers, looks answer false.
  CachedProbe(runtime::Runtime& runtime, std::function<bool()> ask,
              runtime::Duration first_after = {});

  bool look() const;

 private:
  struct State;
  void ask_again() const;

  runtime::Runtime* runtime_;
  std::shared_ptr<State> state_;
};

}  // namespace tarnix::lib
