/*
 * Implements workflow::Host by turning workflow events into sounds, updates to the overlay pill
 * and result panel, and tray icon states, and also provides the free function play_sound. The
 * settings are copied again on every call, so a changed sound or the sound switch takes effect on
 * the next event. A sound plays on os::SoundOutput through the sound server's thread when the
 * program has speakers. Otherwise, or when playback fails, the sound's name is sent as
 * "play-sound" to the first overlay window.
 */
#include "host/host.h"

#include "actions/actions.h"
#include "app_state/app_state.h"
#include "base/check.h"
#include "host/sound_synth.h"
#include "os/sound_output.h"
#include "overlay/overlay_manager.h"
#include "tray/tray.h"

namespace tarnix::host {

namespace {

tray::TrayState tray_state_of(workflow::StatusKind kind) {
  // TextCaptured shows the same tray icon as Recording. The switch covers every enumerator, so
  // fatal is reached only for a value outside the enum.
  switch (kind) {
    case workflow::StatusKind::Recording:
    case workflow::StatusKind::TextCaptured:
      return tray::TrayState::Recording;
    case workflow::StatusKind::Processing:
      return tray::TrayState::Processing;
    case workflow::StatusKind::Done:
      return tray::TrayState::Success;
    case workflow::StatusKind::Error:
      return tray::TrayState::Error;
  }
  fatal("unknown status kind");
}

state::AppSettings settings(const shell::App& app) {
  // A copy is returned, so callers read a snapshot and hold no reference into the shared settings.
  return app.state<app_state::AppState>().settings.copy();
}

}  // namespace

namespace {

void play_on_page(const shell::App& app, state::Sound sound) {
  app.emit_to(overlay::kFirstOverlayLabel, "play-sound", {{"choice", std::string(state::name_of(sound))}});
}

}  // namespace

void play_sound(const shell::App& app, state::Sound sound) {
  // Checking for None first skips the settings copy for a silent sound.
  if (sound == state::Sound::None || !settings(app).sound_effects_enabled) return;
  auto* speakers = app.try_state<os::SoundOutput>();
  if (!speakers) {
    play_on_page(app, sound);
    return;
  }
  // Synthesis and playback both run on the sound server, not on the caller. The lambda captures
  // app by value and the speakers pointer, and falls back to the page when play reports failure.
  actions::sound_server(app).post([app, speakers, sound] {
    if (!speakers->play(synthesize_sound(sound), kSoundRate)) play_on_page(app, sound);
  });
}

void AppHost::play_start_sound() { play_sound(app_, settings(app_).start_sound); }

// The sound's own length and what the server holds before the speakers play it.
runtime::Task<void> AppHost::start_sound_played() {
  constexpr auto kOutputLatency = std::chrono::milliseconds(60);
  const state::AppSettings now = settings(app_);
  if (now.start_sound == state::Sound::None || !now.sound_effects_enabled) co_return;
  // With Ping as the start sound, the wait is 0.18 s + 0.02 s tail = 200 ms, plus 60 ms, which
  // makes 260 ms.
  co_await app_.runtime().sleep(sound_length(now.start_sound) + kOutputLatency);
}

void AppHost::play_success_sound() { play_sound(app_, settings(app_).success_sound); }
void AppHost::play_error_sound() { play_sound(app_, settings(app_).error_sound); }

// The pill changes before the tray, and the tray follows the status even when the pill
// shows no difference.
void AppHost::set_status(workflow::Status status) {
  // The tray state is derived before status is moved into the pill.
  const tray::TrayState tray_state = tray_state_of(status.kind);
  app_.state<overlay::OverlayManager>().set_pill(std::move(status));
  tray::set_tray_state(app_, tray_state);
}

void AppHost::show_result(std::string prompt_name, std::string text) {
  app_.state<overlay::OverlayManager>().show_result(std::move(prompt_name), std::move(text));
  tray::set_tray_state(app_, tray::TrayState::Success);
}

void AppHost::reset_overlay() {
  app_.state<overlay::OverlayManager>().reset();
  tray::set_tray_state(app_, tray::TrayState::Idle);
}

runtime::Task<bool> AppHost::start_recording() { co_return co_await actions::start_recording(app_); }

}  // namespace tarnix::host
