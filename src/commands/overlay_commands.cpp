/*
 * Page commands for the overlay, each forwarding to the OverlayManager held in the app state and
 * answering null. Only the hovering and level commands read an argument, and only they can fail.
 */
#include "actions/actions.h"
#include "commands/handlers.h"
#include "overlay/overlay_manager.h"

namespace tarnix::commands {
namespace {

constexpr const char* kTestPromptName = "Test";
constexpr const char* kTestResultText =
    "This is a test of the result panel.\n\nIt uses your configured position, size, font "
    "size, and auto-dismiss duration. Click the panel to pin it, press Esc to dismiss.";

overlay::OverlayManager& overlay_of(const Call& call) {
  return call.app.state<overlay::OverlayManager>();
}

}  // namespace

// The countdown reads the flag on its next tick; the windows are not told.
Answer set_overlay_hovering(const Call& call) {
  auto hovering = call.boolean("hovering");
  if (!hovering) return Answer::failure(hovering.error());
  overlay_of(call).set_hovering(*hovering);
  return Answer::null();
}

Answer pin_result(const Call& call) {
  overlay_of(call).pin_result();
  return Answer::null();
}

Answer dismiss_result(const Call& call) {
  overlay_of(call).clear_result();
  return Answer::null();
}

// Shows the fixed sample text under the prompt name "Test".
Answer test_result_panel(const Call& call) {
  overlay_of(call).show_result(kTestPromptName, kTestResultText);
  return Answer::null();
}

Answer test_status_pill(const Call& call) {
  overlay_of(call).show_test_pill();
  return Answer::null();
}

// The waveform's level goes straight to the window under the pointer.
Answer report_recording_level(const Call& call) {
  // Accepts any JSON number and narrows it to float, so a value beyond the float range arrives as
  // an infinity.
  auto level = call.number("level");
  if (!level) return Answer::failure(level.error());
  // Marks the recorder as answering before the level is passed on.
  actions::recorder_answered(call.app);
  actions::pass_recording_level(call.app, *level);
  return Answer::null();
}

}  // namespace tarnix::commands
