/*
 * Makes, reads and writes Uuids. random_v4 fills the bytes from getrandom and then sets the
 * version and variant bits. parse accepts a braced form, a urn:uuid: form, a hyphenated form or 32
 * bare hex digits, in either case. to_string always writes lowercase with hyphens.
 */
#include <sys/random.h>

#include <cerrno>

#include "state/records.h"

namespace tarnix::state {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

Uuid Uuid::random_v4() {
  Uuid id;
  std::size_t filled = 0;
  while (filled < id.bytes.size()) {
    // A call may fill fewer bytes than asked, so the loop continues from `filled`; EINTR retries,
    // and any other error is fatal.
    const ssize_t got = getrandom(id.bytes.data() + filled, id.bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      fatal("getrandom failed");
    }
    filled += static_cast<std::size_t>(got);
  }
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  // 38 is the 36-character form plus two braces; 45 is the 9-character "urn:uuid:" prefix plus 36,
  // matched case-sensitively.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  } else if (text.size() == 45 && text.starts_with("urn:uuid:")) {
    text = text.substr(9);
  }
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return std::nullopt;

  Uuid id;
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && is_hyphen_position(i)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int value = hex_value(text[i]);
    if (value < 0) return std::nullopt;
    auto& byte = id.bytes[digit / 2];
    // An even digit sets the high nibble and clears the low one, and the next odd digit ORs in the
    // low nibble, so "a5" gives 0xa5.
    byte = static_cast<std::uint8_t>(digit % 2 == 0 ? value << 4 : byte | value);
    ++digit;
  }
  return id;
}

std::string Uuid::to_string() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace tarnix::state
