#pragma once

// The speakers: short sounds played whole, overlapping freely, through whatever the desktop
// plays sound with.

#include <cstdint>
#include <vector>

namespace tarnix::os {

class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  // Starts mono 16-bit samples and returns; false when nothing can play them.
  virtual bool play(std::vector<std::int16_t> samples, std::uint32_t rate) = 0;
};

}  // namespace tarnix::os
