#include "commands/handlers.h"

namespace tarnix::commands {

// Placeholders until the voice commands are built.
Answer execute_prompt(const Call&) { return Answer::null(); }
Answer start_voice_recording(const Call&) { return Answer::null(); }
Answer stop_voice_recording(const Call&) { return Answer::null(); }
Answer voice_toggle(const Call&) { return Answer::null(); }
Answer finish_recording(const Call&) { return Answer::null(); }
Answer cancel_recording(const Call&) { return Answer::null(); }

}  // namespace tarnix::commands
