#include "commands/handlers.h"

namespace tarnix::commands {

// The overlay's state operations come with the overlay windows; until then these read their
// arguments and answer null.
Answer set_overlay_hovering(const Call& call) {
  auto hovering = call.boolean("hovering");
  if (!hovering) return Answer::failure(hovering.error());
  return Answer::null();
}
Answer pin_result(const Call&) { return Answer::null(); }
Answer dismiss_result(const Call&) { return Answer::null(); }
Answer test_result_panel(const Call&) { return Answer::null(); }
Answer test_status_pill(const Call&) { return Answer::null(); }
Answer report_recording_level(const Call& call) {
  auto level = call.number("level");
  if (!level) return Answer::failure(level.error());
  return Answer::null();
}

}  // namespace tarnix::commands
