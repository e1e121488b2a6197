#pragma once

// The workflow engine's feedback to the user: sounds and the recorder through the first
// overlay window, the overlay's pill and result panel, and the tray icon's state. Keeps no
// state: everything is looked up through the application at each call.

#include "shell/app.h"
#include "state/records.h"
#include "workflow/ports.h"

namespace tarnix::host {

// Plays the sound, unless it is none or sounds are off: on the speakers when the program has
// them (os::SoundOutput), from the sound server's thread (actions::sound_server), else, or when
// they cannot play, by "play-sound" to the first overlay window.
void play_sound(const shell::App& app, state::Sound sound);

class AppHost final : public workflow::Host {
 public:
  explicit AppHost(shell::App app) : app_(std::move(app)) {}

  void play_start_sound() override;
  runtime::Task<void> start_sound_played() override;
  void play_success_sound() override;
  void play_error_sound() override;
  void set_status(workflow::Status status) override;
  void show_result(std::string prompt_name, std::string text) override;
  void reset_overlay() override;
  runtime::Task<bool> start_recording() override;

 private:
  shell::App app_;
};

}  // namespace tarnix::host
