#pragma once

// What every trigger ends in: hotkeys, modifier keys, the tray menu and the page commands
// call these on the main thread or the command bridge. They start the engine's workflows
// as tasks on the runtime and never wait for them; none reports a failure.
//
// The application must hold the AppState, the VoiceSession and the shared WorkflowEngine.

#include <optional>
#include <string>

#include "actions/sound_server_thread.h"
#include "runtime/runtime.h"
#include "shell/app.h"
#include "state/records.h"
#include "workflow/ports.h"

namespace tarnix::actions {

// A copy of the first prompt with this id.
std::optional<state::Prompt> find_prompt(const shell::App& app, const state::Uuid& id);

// A text prompt runs; any other prompt starts recording.
void run_prompt_by_id(const shell::App& app, const state::Uuid& id);
// Remembers the prompt as the recording's, then asks the engine to start recording.
void start_voice(const shell::App& app, const state::Uuid& id);
// Stops the recording while the engine is busy, otherwise starts one.
void toggle_voice(const shell::App& app, const state::Uuid& id);
// How long a start waits for the sound server to begin the take: past it the start fails, and
// a take that begins later is cancelled.
inline constexpr runtime::Duration kRecorderStartBound = std::chrono::seconds(2);

// Starts the recorder of a take (Host::start_recording): false when none could start.
runtime::Task<bool> start_recording(const shell::App& app);
// Stops the take's recorder; the recording then comes to finish_voice_recording.
void emit_stop_recording(const shell::App& app);
// The thread every call to the sound server is made on. Made at its first use, after the
// start-up, so that it ends before the recorder and the speakers its calls use.
SoundServerThread& sound_server(const shell::App& app);
// The take's input level, to the overlay under the pointer while its pill shows recording.
void pass_recording_level(const shell::App& app, float level);

// Hold to record: a press starts recording once it has been held for the debounce
// setting; its release stops it. One state for every hold binding of the program. A release
// while the start has not yet asked the host to record (a textVoice start is still capturing
// the selection) stops the recording once the start has begun it.
void hold_press(const shell::App& app, const state::Uuid& id);
void hold_release(const shell::App& app);

// The recorder's page was heard from (a level, a hand-over, a cancel): it still answers.
void recorder_answered(const shell::App& app);
// The recorder's audio: finished with the prompt the recording started with.
void finish_voice_recording(const shell::App& app, workflow::Audio audio, std::string mime_type);
// Drops the recording and returns the engine to idle with the user's clipboard put back. Tells
// the recorder only while a recording is known, so that the recorder's answering cancel ends
// the exchange.
void cancel_voice_recording(const shell::App& app);

}  // namespace tarnix::actions
