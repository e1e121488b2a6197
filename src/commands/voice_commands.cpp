#include "actions/actions.h"
#include "commands/base64.h"
#include "commands/handlers.h"

namespace tarnix::commands {
namespace {

using Action = void (*)(const shell::App&, const state::Uuid&);

// The action spawns its workflow and returns; an id that names no prompt does nothing.
Answer run_with_id(const Call& call, Action action) {
  auto id = call.uuid("id");
  if (!id) return Answer::failure(id.error());
  action(call.app, *id);
  return Answer::null();
}

}  // namespace

Answer execute_prompt(const Call& call) { return run_with_id(call, actions::run_prompt_by_id); }
Answer start_voice_recording(const Call& call) { return run_with_id(call, actions::start_voice); }
Answer voice_toggle(const Call& call) { return run_with_id(call, actions::toggle_voice); }

// Sent whether or not a recording runs: the idle recorder ignores it.
Answer stop_voice_recording(const Call& call) {
  actions::emit_stop_recording(call.app);
  return Answer::null();
}

// Audio that does not decode is dropped without a word: the recording stays open until a
// hand-over that decodes or a cancel.
Answer finish_recording(const Call& call) {
  auto audio = call.text("audio");
  if (!audio) return Answer::failure(audio.error());
  auto mime = call.text("mime");
  if (!mime) return Answer::failure(mime.error());
  auto bytes = decode_base64_strict(*audio);
  if (bytes) actions::finish_voice_recording(call.app, std::move(*bytes), std::move(*mime));
  return Answer::null();
}

Answer cancel_recording(const Call& call) {
  actions::cancel_voice_recording(call.app);
  return Answer::null();
}

}  // namespace tarnix::commands
