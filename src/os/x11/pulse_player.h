#pragma once

// Sounds through the sound server: one playback stream per sound, written whole, drained and
// closed by itself. A restarted server is found at the next sound.

#include <memory>

#include "os/sound_output.h"
#include "os/x11/pulse_link.h"

namespace tarnix::os::x11 {

class PulsePlayer final : public SoundOutput {
 public:
  explicit PulsePlayer(std::shared_ptr<PulseLink> link) : link_(std::move(link)) {}
  bool play(std::vector<std::int16_t> samples, std::uint32_t rate) override;

 private:
  std::shared_ptr<PulseLink> link_;
};

}  // namespace tarnix::os::x11
