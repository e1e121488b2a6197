/*
 * Checks the samples synthesize_sound produces. Each sound's duration must agree with sound_length
 * and with its sample count at kSoundRate. For a few sounds the test also measures the peak
 * amplitude and the pitch of their tones over chosen time windows.
 */
#include "host/sound_synth.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

namespace tarnix::host {
namespace {

using namespace std::chrono_literals;
using state::Sound;

// The largest absolute sample between two times, scaled so 1.0 is full 16-bit scale; the window is
// cut off at the buffer's end.
double peak_of(const std::vector<std::int16_t>& samples, double from_s, double to_s) {
  int peak = 0;
  for (auto i = std::size_t(from_s * kSoundRate);
       i < std::size_t(to_s * kSoundRate) && i < samples.size(); ++i)
    peak = std::max(peak, std::abs(int(samples[i])));
  return peak / 32767.0;
}

// Upward zero crossings a second.
double frequency_of(const std::vector<std::int16_t>& samples, double from_s, double to_s) {
  // Counts steps from negative to non-negative. A pure tone crosses upward once per period, so 620
  // Hz over 0.06 s gives about 37 crossings, divided back to about 620.
  int crossings = 0;
  for (auto i = std::size_t(from_s * kSoundRate) + 1; i < std::size_t(to_s * kSoundRate); ++i)
    crossings += samples[i - 1] < 0 && samples[i] >= 0;
  return crossings / (to_s - from_s);
}

TEST(SoundSynth, EachSoundLastsFromItsFirstToneToTheTailOfItsLast) {
  struct Case {
    Sound sound;
    std::chrono::microseconds length;
  } cases[] = {
      {Sound::None, 0ms},    {Sound::Click, 50ms}, {Sound::Pop, 100ms},
      {Sound::Basso, 340ms}, {Sound::Hero, 440ms}, {Sound::Bell, 420ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(state::name_of(c.sound));
    EXPECT_EQ(sound_length(c.sound), c.length);
    // The size must be within one sample of length times rate, the length being converted from
    // microseconds.
    EXPECT_NEAR(double(synthesize_sound(c.sound).size()),
                double(c.length.count()) * kSoundRate / 1e6, 1);
  }
}

TEST(SoundSynth, TonesRiseToTheirPeakAtTheirPitchAndFadeToSilence) {
  const std::vector<std::int16_t> pop = synthesize_sound(Sound::Pop);  // 620 Hz, 80 ms, 0.22
  EXPECT_NEAR(peak_of(pop, 0.006, 0.012), 0.22, 0.02);
  EXPECT_LT(peak_of(pop, 0, 0.001), 0.01);
  EXPECT_NEAR(frequency_of(pop, 0.01, 0.07), 620, 20);
  // From 79 ms on, the 80 ms tone must have faded below 1% of full scale.
  EXPECT_LT(peak_of(pop, 0.079, 0.1), 0.01);

  // Two tones, the second 50 ms after the first and higher.
  const std::vector<std::int16_t> glass = synthesize_sound(Sound::Glass);
  EXPECT_NEAR(frequency_of(glass, 0.01, 0.045), 1318, 40);
  EXPECT_NEAR(frequency_of(glass, 0.19, 0.26), 1760, 40);
  // The loudest tone, a low one: a whole period near the peak.
  EXPECT_NEAR(peak_of(synthesize_sound(Sound::Knock), 0.006, 0.016), 0.4, 0.03);
}

}  // namespace
}  // namespace tarnix::host
