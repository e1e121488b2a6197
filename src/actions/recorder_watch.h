#pragma once

// The recorder's signs of life. A recording that runs hears from the overlay's page about
// thirty times a second (its level), and a stopped one ends with the page's hand-over. A page
// that stops answering (WebKit's microphone request never returns when there is no audio
// device at all) would leave the engine recording for ever: after kRecorderSilence without a
// word from it, the recording is cancelled.

#include <chrono>
#include <cstdint>
#include <mutex>

#include "runtime/runtime.h"

namespace tarnix::actions {

inline constexpr runtime::Duration kRecorderSilence = std::chrono::seconds(20);

struct RecorderWatch {
  std::mutex mutex;
  std::uint64_t take = 0;  // moves on with every recording watched
  runtime::Clock::time_point last_sign{};
};

}  // namespace tarnix::actions
