/*
 * Reduces a block of 16-bit samples to a level from 0 to 1: RMS, then dB, a clamp to -50..0 dB,
 * and smoothing against the last level.
 */
#include "os/level_meter.h"

#include <algorithm>
#include <cmath>

namespace tarnix::os {

float LevelMeter::push(std::span<const std::int16_t> samples) {
  constexpr double kFloorDb = -50;
  constexpr double kSilenceDb = -160;
  double sum = 0;
  for (std::int16_t sample : samples) {
    const double x = sample / 32768.0;
    sum += x * x;
  }
  const double rms = samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
  // An RMS of 0.1 is -20 dB, giving (−20+50)/50 = 0.6. From a level of 0 the result is 0.42.
  const double db = rms > 0 ? 20 * std::log10(rms) : kSilenceDb;
  const double x = (std::min(0.0, std::max(kFloorDb, db)) - kFloorDb) / -kFloorDb;
  level_ = float(0.3 * level_ + 0.7 * x);
  return level_;
}

}  // namespace tarnix::os
