#pragma once

// The microphone, one take at a time. A take starts, reports its input level about thirty
// times a second, and ends by a stop (everything the microphone took up to that moment is
// handed over), by a cancel (dropped), or by a fault of its own (the sound server or the
// source went away). Callbacks come on the recorder's own thread, never with a lock of the
// recorder held, and never after the take has ended.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarnix::os {

struct Recording {
  std::vector<std::uint8_t> bytes;
  std::string mime_type;
};

struct TakeListener {
  std::function<void(float level)> level;
  // The take ended by itself; the text says why, for the user.
  std::function<void(std::string why)> fault;
};

enum class RecorderStart {
  Recording,
  NoServer,  // no sound server answered: another way of recording may still work
  NoSource,  // the server has no microphone, would not record from it, or stopped answering
};

class Recorder {
 public:
  virtual ~Recorder() = default;
  // Connects to whatever it records through, so that the first take starts at once. May wait
  // for the sound server: not on a thread that must answer people.
  virtual void prepare() {}
  // Starting while a take runs ends that take first, unheard.
  virtual RecorderStart start(TakeListener listener) = 0;
  // Returns at once; `done` gets the recording once the last of it has arrived.
  virtual void stop(std::function<void(Recording)> done) = 0;
  virtual void cancel() = 0;
};

}  // namespace tarnix::os
