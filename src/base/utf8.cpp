/*
 * Validates, trims and repairs UTF-8 text by walking it one sequence at a time through decode.
 * Decode reports each step's byte count in `consumed`, so every loop advances by at least one
 * byte. The allowed sequences come from lead_byte, whose second-byte ranges reject overlong forms,
 * surrogates and values above U+10FFFF. An invalid sequence comes back with length 0 and spans its
 * maximal subpart.
 */
#include "base/utf8.h"

#include <cstdint>

namespace tarnix {
namespace {

struct CodePoint {
  char32_t value;
  std::size_t length;  // 0 when the bytes at the position are not a valid sequence
};

// The valid range of the second byte after each lead byte; later bytes are 0x80..0xBF.
struct LeadByte {
  std::size_t continuation_count;
  std::uint8_t second_low;
  std::uint8_t second_high;
};

LeadByte lead_byte(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};
}

// Decodes the sequence at `pos`. An invalid one reports, in `consumed`, how many bytes form
// its maximal subpart (at least one).
CodePoint decode(std::string_view s, std::size_t pos, std::size_t& consumed) {
  const auto b = static_cast<std::uint8_t>(s[pos]);
  if (b < 0x80) {
    consumed = 1;
    return {b, 1};
  }
  const LeadByte lead = lead_byte(b);
  // Keeps only the lead's payload bits: 0x1F for two-byte, 0x0F for three-byte and 0x07 for
  // four-byte leads. For example, with C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives 0xE9.
  char32_t value = b & (0x3F >> lead.continuation_count);
  std::size_t i = pos + 1;
  for (std::size_t k = 0; k < lead.continuation_count; ++k, ++i) {
    // A stop at a bad or missing byte leaves that byte unconsumed, so the next step starts there.
    // E0 80 therefore gives two invalid one-byte steps.
    if (i >= s.size()) break;
    const auto c = static_cast<std::uint8_t>(s[i]);
    const bool fits = k == 0 ? (c >= lead.second_low && c <= lead.second_high)
                             : (c >= 0x80 && c <= 0xBF);
    if (!fits) break;
    value = (value << 6) | (c & 0x3F);
  }
  consumed = i - pos;
  // A lone continuation byte or an unknown lead has no continuation bytes and consumed 1, so it
  // always counts as invalid.
  const bool complete = lead.continuation_count > 0 && consumed == lead.continuation_count + 1;
  return {complete ? value : U'\uFFFD', complete ? consumed : 0};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view utf8) {
  std::size_t begin = utf8.size();
  std::size_t end = 0;
  std::size_t consumed = 0;
  for (std::size_t pos = 0; pos < utf8.size(); pos += consumed) {
    const CodePoint cp = decode(utf8, pos, consumed);
    if (cp.length > 0 && is_white_space(cp.value)) continue;
    if (begin == utf8.size()) begin = pos;
    end = pos + consumed;
  }
  // When no code point is non-white, begin stays at size and end at 0, which gives the empty view.
  // Invalid bytes count as non-white and are kept.
  return begin < end ? utf8.substr(begin, end - begin) : std::string_view{};
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t consumed = 0;
  for (std::size_t pos = 0; pos < bytes.size(); pos += consumed)
    if (decode(bytes, pos, consumed).length == 0) return false;
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t consumed = 0;
  for (std::size_t pos = 0; pos < bytes.size(); pos += consumed) {
    const CodePoint cp = decode(bytes, pos, consumed);
    if (cp.length > 0)
      out.append(bytes.substr(pos, consumed));
    else
      out.append("\xEF\xBF\xBD");
  }
  return out;
}

}  // namespace tarnix
