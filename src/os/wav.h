#pragma once

// A RIFF WAVE file of 16-bit PCM: what every transcription service reads, written without a
// codec. At 16 kHz mono ten minutes is 19.2 MB.

#include <cstdint>
#include <span>
#include <vector>

namespace tarnix::os {

inline constexpr const char* kWavMimeType = "audio/wav";

std::vector<std::uint8_t> wav_file(std::span<const std::int16_t> samples, std::uint32_t rate,
                                   std::uint16_t channels);

}  // namespace tarnix::os
