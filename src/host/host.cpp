#include "host/host.h"

#include "app_state/app_state.h"
#include "base/check.h"
#include "tray/tray.h"

namespace tarnix::host {

namespace {

tray::TrayState tray_state_of(workflow::StatusKind kind) {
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
  return app.state<app_state::AppState>().settings.copy();
}

}  // namespace

void play_sound(const shell::App& app, state::Sound sound) {
  if (sound == state::Sound::None || !settings(app).sound_effects_enabled) return;
  app.emit_to(kSoundWindow, "play-sound", {{"choice", std::string(state::name_of(sound))}});
}

void AppHost::play_start_sound() { play_sound(app_, settings(app_).start_sound); }
void AppHost::play_success_sound() { play_sound(app_, settings(app_).success_sound); }
void AppHost::play_error_sound() { play_sound(app_, settings(app_).error_sound); }

void AppHost::set_status(workflow::Status status) {
  tray::set_tray_state(app_, tray_state_of(status.kind));
}

void AppHost::show_result(std::string, std::string) {
  tray::set_tray_state(app_, tray::TrayState::Success);
}

void AppHost::reset_overlay() { tray::set_tray_state(app_, tray::TrayState::Idle); }

bool AppHost::start_recording() {
  app_.emit_to(kSoundWindow, "start-recording", nullptr);
  return true;
}

}  // namespace tarnix::host
