#pragma once

// How far the platform lowers the output volume while recording: the setting as it is; the
// platform checks its range.

#include <cstdint>

#include "state/app_state.h"

namespace tarnix::wiring {

std::int32_t recording_duck_percent(state::AppState& state);

}  // namespace tarnix::wiring
