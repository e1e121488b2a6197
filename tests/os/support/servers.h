#pragma once

// The servers a desktop test starts for itself: an X server on a free display, a private
// PulseAudio server with null sinks, and a sound server that never answers.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace tarnix::testing {

class XServer {
 public:
  XServer();  // Xvfb, one 1280x1024 screen
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string display_;
};

class SoundServer {
 public:
  static constexpr const char* kMicrophone = "tarnix_mic";
  static constexpr const char* kMicrophoneFeed = "tarnix_mic_feed";

  // Null sinks "tarnix_a" (the default) and "tarnix_b"; no capture source.
  SoundServer();
  const std::string& address() const { return address_; }
  // A server killed as a crash would; start() brings a fresh one up on the same address.
  void kill();
  void start();
  // A server frozen as a stuck one is (SIGSTOP): its connections stay and nothing answers.
  void freeze();
  void thaw();
  // A microphone, the default source, once it hears: silence, and what is played into the
  // sink kMicrophoneFeed. Answers its module, for unloading it.
  std::string add_microphone();
  // Plays a WAV file into the microphone, from when the microphone hears it.
  std::unique_ptr<ChildProcess> play_into_microphone(const std::string& wav_path);
  // pactl against this server; its output.
  std::string pactl(const std::vector<std::string>& args);
  // The raw volume of each channel of a sink (65536 is 100 %).
  std::vector<unsigned> channel_volumes(const std::string& sink);

 private:
  // Until half a second of what the microphone hears has this RMS (full scale 1).
  void wait_until_the_microphone_hears(double rms);

  TempDir dir_;
  std::string address_;
  std::unique_ptr<ChildProcess> process_;
  std::vector<std::unique_ptr<ChildProcess>> feeders_;
};

// A sound-server socket that accepts every connection and never answers, like a stuck
// server: each client waits until its own patience runs out.
class SilentSoundServer {
 public:
  SilentSoundServer();
  ~SilentSoundServer();
  SilentSoundServer(const SilentSoundServer&) = delete;
  SilentSoundServer& operator=(const SilentSoundServer&) = delete;

  // A PulseAudio server address, "unix:/...".
  const std::string& address() const { return address_; }
  int connections() const { return connections_; }

 private:
  TempDir dir_;
  std::string address_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace tarnix::testing
