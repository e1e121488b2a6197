/*
 * Converts text between Latin-1 and UTF-8, one character at a time.
 */
#include "os/x11/text_encoding.h"

namespace tarnix::os::x11 {

std::string latin1_to_utf8(const std::string& latin1) {
  std::string utf8;
  utf8.reserve(latin1.size());
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      // Latin-1 bytes 0x80 to 0xFF become two UTF-8 bytes; for example, 0xE9 gives 0xC3 (0xC0|3)
      // then 0xA9 (0x80|0x29).
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

std::string utf8_to_latin1(const std::string& utf8) {
  std::string latin1;
  latin1.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    // Takes the sequence length from the lead byte's high bits. A stray continuation byte
    // (10xxxxxx), or a byte of 0xF8 or above, gives 0.
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length == 0 || i + length > utf8.size()) {
      latin1 += '?';
      ++i;
      continue;
    }
    // Keeps the lead's payload bits: 0x7F>>2 is 0x1F for two bytes, 0x0F for three and 0x07 for
    // four.
    unsigned code = length == 1 ? lead : lead & (0x7F >> length);
    bool valid = true;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
      valid = valid && (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    latin1 += valid && code <= 0xFF ? static_cast<char>(code) : '?';
    // On a bad continuation only the lead is consumed, so the following byte is tried again as a
    // lead.
    i += valid ? length : 1;
  }
  return latin1;
}

}  // namespace tarnix::os::x11
