#pragma once

// The default output device and the capture sources of a PulseAudio server. Each call opens
// its own short connection, so a restarted server or a new default sink is always seen.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/os.h"

namespace tarnix::os::x11 {

class PulseAudio {
 public:
  // An empty server address means the default server. `patience` bounds each call.
  PulseAudio(std::string server, std::chrono::milliseconds patience);

  std::optional<DeviceId> default_sink();
  // The sink's loudest channel; 1 is 100 %, above is amplification.
  std::optional<float> sink_volume(DeviceId sink);
  // Scales every channel so that the loudest is at `volume`, keeping the balance. Setting the
  // volume last read from the sink brings back the very channel volumes read, which scaling
  // down and up again would round away.
  bool set_sink_volume(DeviceId sink, float volume);
  // Is there a source that records (not the monitor of a sink)?
  bool has_capture_source();

 private:
  std::string server_;
  std::chrono::milliseconds patience_;
  std::mutex mutex_;
  std::map<DeviceId, std::vector<std::uint32_t>> last_read_;  // channel volumes by sink
};

}  // namespace tarnix::os::x11
