#pragma once

// The program's sounds as samples: one to three oscillator tones, each with a gain envelope
// that rises exponentially from near silence to its peak in 8 ms and falls back by the end of
// the tone, mixed and written out in full. The same tones the pages play.

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "state/records.h"

namespace tarnix::host {

inline constexpr std::uint32_t kSoundRate = 48000;

inline constexpr double kSilent = 0.0001;  // where the exponential envelope starts and ends
inline constexpr double kAttack = 0.008;   // seconds to the peak
inline constexpr double kTail = 0.02;      // seconds of near silence after the decay

enum class Wave { Sine, Square, Triangle, Sawtooth };

struct Tone {
  double frequency;
  double start;     // seconds after the play
  double duration;  // to the end of the decay
  Wave wave = Wave::Sine;
  double peak = 0.22;
};

// The tones of a sound; none for Sound::None.
std::span<const Tone> sound_tones(state::Sound sound);

// Mono 16-bit samples at kSoundRate; none for Sound::None.
std::vector<std::int16_t> synthesize_sound(state::Sound sound);
// From the start of the first tone to the end of the last one's tail.
std::chrono::microseconds sound_length(state::Sound sound);

}  // namespace tarnix::host
