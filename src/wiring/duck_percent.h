#pragma once

// How far the platform lowers the output volume while recording: the setting as it is; the
// platform checks its range.

#include <cstdint>

#include "app_state/app_state.h"

namespace tarnix::wiring {

std::int32_t recording_duck_percent(app_state::AppState& state);

}  // namespace tarnix::wiring
