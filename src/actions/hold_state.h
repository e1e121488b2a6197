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
  // Hold starts whose workflow has not yet asked the host to record. A release meanwhile
  // (a textVoice start captures the selection first, which waits for the keys to be let
  // go) would reach a recorder that has not started, so it is kept until the start ends.
  int starting = 0;
  bool stop_after_start = false;
};

}  // namespace tarnix::actions
