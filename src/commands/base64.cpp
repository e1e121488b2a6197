/*
 * Decodes strict, padded base64 four characters at a time into 24-bit groups. Padding is taken
 * only from the final group, which emits one, two or three bytes for two, three or four data
 * characters.
 */
#include "commands/base64.h"

namespace tarnix::commands {
namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // A third "=" falls inside the data part and fails sextet, as does any "=" before the final
  // group.
  if (!text.empty() && text.back() == '=') padding = text.ends_with("==") ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::size_t data = last ? 4 - padding : 4;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const int value = j < data ? sextet(text[i + j]) : 0;
      if (value < 0) return std::nullopt;  // also "=" anywhere but the padding
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    // Rejects set bits under the padding. In "TQ==" the group holds 16 << 12, whose low 16 bits
    // are zero, so it yields the single byte 77. "TR==" leaves 0x1000 in those bits and is
    // rejected.
    if (padding == 2 && last && (group & 0xFFFF) != 0) return std::nullopt;
    if (padding == 1 && last && (group & 0xFF) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (data > 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (data > 3) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

}  // namespace tarnix::commands
