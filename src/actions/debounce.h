#pragma once

// The hold-to-record delay as a duration the runtime's timers can take.

#include "runtime/runtime.h"

namespace tarnix::actions {

// `seconds` from the settings; negative and not-a-number give 0, and a delay too long for a
// timer started at `now` gives the longest one it can take.
runtime::Duration debounce_delay(double seconds, runtime::Clock::time_point now);

}  // namespace tarnix::actions
