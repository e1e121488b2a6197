/*
 * Reads the setting; the settings lock is released at once.
 */
#include "wiring/duck_percent.h"

namespace tarnix::wiring {

std::int32_t recording_duck_percent(app_state::AppState& state) {
  return state.settings.lock()->recording_duck_percent;
}

}  // namespace tarnix::wiring
