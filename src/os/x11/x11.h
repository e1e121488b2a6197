#pragma once

// The real desktop: X11 for keys, held modifiers, the CLIPBOARD and the display size;
// PulseAudio for the output volume and the capture sources.

#include <chrono>
#include <memory>
#include <string>

#include "os/os.h"
#include "os/recorder.h"
#include "os/sound_output.h"

namespace tarnix::os::x11 {

struct Options {
  std::string display;       // X display name; empty: $DISPLAY
  std::string pulse_server;  // PulseAudio server address; empty: the default server
  // How long another program (a clipboard owner, the X or sound server) is waited for.
  std::chrono::milliseconds patience{2000};
};

std::unique_ptr<Os> create(const Options& options);
// The microphone and the speakers, through one connection to the sound server.
struct SoundDevices {
  std::unique_ptr<Recorder> microphone;
  std::unique_ptr<SoundOutput> speakers;
};
SoundDevices open_sound_devices(const Options& options);

}  // namespace tarnix::os::x11
