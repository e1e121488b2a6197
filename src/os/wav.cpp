/*
 * Builds a whole 16-bit PCM WAVE file in memory: a 44-byte header of little-endian fields, then
 * the samples.
 */
#include "os/wav.h"

#include <string_view>

namespace tarnix::os {
namespace {

void put(std::vector<std::uint8_t>& out, std::string_view tag) {
  out.insert(out.end(), tag.begin(), tag.end());
}

// Writes the low `bytes` bytes of value, least significant first; 0x0102 with 2 gives 02 01.
void put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> wav_file(std::span<const std::int16_t> samples, std::uint32_t rate,
                                   std::uint16_t channels) {
  constexpr std::uint32_t kHeaderBytes = 44;
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderBytes + data_bytes);
  put(out, "RIFF");
  // The RIFF size counts everything after this field, 36 header bytes plus the data: 1000 samples
  // give 36 + 2000 = 2036.
  put(out, kHeaderBytes - 8 + data_bytes, 4);
  put(out, "WAVE");
  put(out, "fmt ");
  put(out, 16, 4);
  put(out, 1, 2);  // PCM
  put(out, channels, 2);
  put(out, rate, 4);
  // Byte rate, then block align: at 16000 Hz mono, 32000 bytes a second and 2 bytes a frame.
  put(out, rate * channels * 2, 4);
  put(out, channels * 2, 2);
  put(out, 16, 2);
  put(out, "data");
  put(out, data_bytes, 4);
  for (std::int16_t sample : samples) put(out, static_cast<std::uint16_t>(sample), 2);
  return out;
}

}  // namespace tarnix::os
