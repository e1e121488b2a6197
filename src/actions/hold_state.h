#pragma once

// The one hold-to-record state of the program: every hold press and release moves the
// generation on, so a delayed start knows whether it is still the latest event.

#include <cstdint>
#include <mutex>

namespace tarnix::actions {

struct HoldState {
  std::mutex mutex;
  std::uint64_t generation = 0;
  bool pending = false;  // a delayed start is waiting
};

}  // namespace tarnix::actions
