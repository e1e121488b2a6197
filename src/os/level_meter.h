#pragma once

// The smoothed input level the overlay's waveform draws: linear in dB from -50 dB (0) to
// 0 dB (1), each reading weighted 0.7 against 0.3 of the last.

#include <cstdint>
#include <span>

namespace tarnix::os {

class LevelMeter {
 public:
  // Samples are 16-bit, full scale 32768.
  float push(std::span<const std::int16_t> samples);
  void reset() { level_ = 0; }
  float level() const { return level_; }

 private:
  float level_ = 0;
};

}  // namespace tarnix::os
