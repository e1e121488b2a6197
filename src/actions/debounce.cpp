#include "actions/debounce.h"

#include <chrono>

namespace tarnix::actions {

runtime::Duration debounce_delay(double seconds, runtime::Clock::time_point now) {
  if (!(seconds > 0)) return runtime::Duration::zero();
  const runtime::Duration longest = runtime::Clock::time_point::max() - now;
  const double longest_seconds = std::chrono::duration<double>(longest).count();
  // A double this close to the limit may round past it; keep one second clear.
  if (seconds >= longest_seconds - 1) return longest;
  return std::chrono::duration_cast<runtime::Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace tarnix::actions
