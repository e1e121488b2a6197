/*
 * Holds each sound's tone table and turns it into samples. kSounds pairs each Sound with its
 * tones, and sound_tones finds a sound by linear search; Sound::None and any sound not listed get
 * an empty span, which gives a zero length and no samples. sound_length takes the latest start +
 * duration + kTail over the tones. synthesize_sound allocates that many samples at kSoundRate and
 * adds each tone's enveloped wave from that tone's own start offset. It then clamps the sum to
 * [-1, 1] and scales it to 16-bit integers.
 */
#include "host/sound_synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarnix::host {
namespace {

using state::Sound;

struct SoundTones {
  Sound sound;
  std::span<const Tone> tones;
};

// Each tone lists the frequency in hertz, then its start and duration in seconds, then an optional
// wave and peak gain, which default to sine and 0.22.
constexpr Tone kBasso[] = {{160, 0, 0.32, Wave::Sawtooth, 0.3}};
constexpr Tone kBell[] = {{1318, 0, 0.4}, {2637, 0, 0.15, Wave::Sine, 0.07}};
constexpr Tone kBlow[] = {{500, 0, 0.22, Wave::Triangle}};
constexpr Tone kBottle[] = {{920, 0, 0.2}};
constexpr Tone kBubble[] = {{420, 0, 0.06, Wave::Sine, 0.25}, {840, 0.05, 0.09, Wave::Sine, 0.2}};
constexpr Tone kChime[] = {{1046, 0, 0.22}, {1568, 0.09, 0.3, Wave::Sine, 0.16}};
constexpr Tone kChirp[] = {{1800, 0, 0.05, Wave::Sine, 0.18}, {2300, 0.06, 0.06, Wave::Sine, 0.16}};
constexpr Tone kClick[] = {{1100, 0, 0.03, Wave::Square, 0.12}};
constexpr Tone kDrop[] = {{880, 0, 0.06}, {494, 0.07, 0.14}};
constexpr Tone kFrog[] = {{220, 0, 0.06, Wave::Square}, {180, 0.07, 0.1, Wave::Square}};
constexpr Tone kFunk[] = {{300, 0, 0.1, Wave::Square, 0.2}, {200, 0.1, 0.16, Wave::Square, 0.2}};
constexpr Tone kGlass[] = {{1318, 0, 0.18}, {1760, 0.05, 0.22, Wave::Sine, 0.18}};
constexpr Tone kHero[] = {{523, 0, 0.12, Wave::Triangle},
                          {784, 0.1, 0.12, Wave::Triangle},
                          {1046, 0.2, 0.22, Wave::Triangle}};
constexpr Tone kKnock[] = {{150, 0, 0.07, Wave::Sine, 0.4}, {150, 0.13, 0.07, Wave::Sine, 0.4}};
constexpr Tone kMarimba[] = {{523, 0, 0.1, Wave::Triangle, 0.28},
                             {784, 0.09, 0.14, Wave::Triangle}};
constexpr Tone kMorse[] = {{700, 0, 0.07, Wave::Square, 0.18},
                           {700, 0.12, 0.07, Wave::Square, 0.18}};
constexpr Tone kPing[] = {{880, 0, 0.18}};
constexpr Tone kPluck[] = {{392, 0, 0.16, Wave::Triangle, 0.28}};
constexpr Tone kPop[] = {{620, 0, 0.08}};
constexpr Tone kPurr[] = {{200, 0, 0.18, Wave::Sawtooth, 0.14},
                          {240, 0.12, 0.18, Wave::Sawtooth, 0.14}};
constexpr Tone kSosumi[] = {{880, 0, 0.1}, {660, 0.1, 0.16}};
constexpr Tone kSubmarine[] = {{180, 0, 0.4, Wave::Sine, 0.35}};
constexpr Tone kTink[] = {{1500, 0, 0.1}};
constexpr Tone kWhistle[] = {{1175, 0, 0.09, Wave::Sine, 0.2},
                             {1568, 0.08, 0.16, Wave::Sine, 0.18}};

// Order does not matter: the lookup stops at the first entry whose sound matches.
constexpr SoundTones kSounds[] = {
    {Sound::Basso, kBasso},     {Sound::Bell, kBell},
    {Sound::Blow, kBlow},       {Sound::Bottle, kBottle},
    {Sound::Bubble, kBubble},   {Sound::Chime, kChime},
    {Sound::Chirp, kChirp},     {Sound::Click, kClick},
    {Sound::Drop, kDrop},       {Sound::Frog, kFrog},
    {Sound::Funk, kFunk},       {Sound::Glass, kGlass},
    {Sound::Hero, kHero},       {Sound::Knock, kKnock},
    {Sound::Marimba, kMarimba}, {Sound::Morse, kMorse},
    {Sound::Ping, kPing},       {Sound::Pluck, kPluck},
    {Sound::Pop, kPop},         {Sound::Purr, kPurr},
    {Sound::Sosumi, kSosumi},   {Sound::Submarine, kSubmarine},
    {Sound::Tink, kTink},       {Sound::Whistle, kWhistle},
};

// One period's value at `phase` (0 to 1), from -1 to 1.
double wave_at(Wave wave, double phase) {
  // Triangle runs from -1 at phase 0 to 1 at 0.5 and back to -1 at 1. Sawtooth rises from 0 to
  // just under 1, jumps to -1 at 0.5, and climbs back to 0.
  switch (wave) {
    case Wave::Sine:
      return std::sin(2 * std::numbers::pi * phase);
    case Wave::Square:
      return phase < 0.5 ? 1 : -1;
    case Wave::Triangle:
      return phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase;
    case Wave::Sawtooth:
      return phase < 0.5 ? 2 * phase : 2 * phase - 2;
  }
  // This is reached only for a value outside the four waves.
  return 0;
}

// The gain `t` seconds into a tone.
double envelope(const Tone& tone, double t) {
  // The attack rises exponentially from kSilent to the peak. For a 0.22 peak at t = 4 ms, the gain
  // is 0.0001 · 2200^0.5 ≈ 0.0047.
  if (t < kAttack) return kSilent * std::pow(tone.peak / kSilent, t / kAttack);
  if (t < tone.duration) {
    // The decay falls exponentially from the peak at kAttack to kSilent at the tone's duration.
    // Every listed duration exceeds kAttack, so the divisor is positive.
    return tone.peak * std::pow(kSilent / tone.peak, (t - kAttack) / (tone.duration - kAttack));
  }
  // In the tail the gain stays at kSilent rather than zero, so the wave is still added at that
  // tiny level until the tail ends.
  return kSilent;
}

}  // namespace

std::span<const Tone> sound_tones(Sound sound) {
  for (const SoundTones& s : kSounds)
    if (s.sound == sound) return s.tones;
  return {};
}

std::chrono::microseconds sound_length(Sound sound) {
  double end = 0;
  for (const Tone& tone : sound_tones(sound))
    end = std::max(end, tone.start + tone.duration + kTail);
  // For Bell, the tones end at 0 + 0.4 + 0.02 and 0 + 0.15 + 0.02 seconds, so the length is 0.42
  // s, which is 420000 µs.
  return std::chrono::microseconds(std::lround(end * 1e6));
}

std::vector<std::int16_t> synthesize_sound(Sound sound) {
  // For Bell, ceil(420000 · 48000 / 1e6) gives 20160 samples.
  const auto length =
      std::size_t(std::ceil(double(sound_length(sound).count()) * kSoundRate / 1e6));
  std::vector<double> mixed(length, 0.0);
  for (const Tone& tone : sound_tones(sound)) {
    // For Hero's third tone, first = 0.2 · 48000 = 9600 and count = 0.24 · 48000 = 11520, which
    // ends exactly at the sound's 21120 samples. The first + i < length bound guards against
    // rounding past the end.
    const auto first = std::size_t(std::lround(tone.start * kSoundRate));
    const auto count = std::size_t(std::lround((tone.duration + kTail) * kSoundRate));
    for (std::size_t i = 0; i < count && first + i < length; ++i) {
      const double t = double(i) / kSoundRate;
      // t counts from the tone's own start, so every tone begins at phase 0, and its envelope is
      // measured from that start. fmod keeps the phase in [0, 1).
      const double phase = std::fmod(tone.frequency * t, 1.0);
      mixed[first + i] += envelope(tone, t) * wave_at(tone.wave, phase);
    }
  }
  std::vector<std::int16_t> samples(length);
  std::transform(mixed.begin(), mixed.end(), samples.begin(), [](double x) {
    // Overlapping tones can sum past ±1; clamping first keeps the scaled value within the int16
    // range.
    return std::int16_t(std::lround(std::clamp(x, -1.0, 1.0) * 32767));
  });
  return samples;
}

}  // namespace tarnix::host
