#pragma once

// The recorder's audio as the page hands it over: standard base64, padded, nothing else.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnix::commands {

// None unless the text is standard-alphabet base64 padded with "=" to a multiple of four,
// with no white space and no data bits set in the last character's unused low bits. The
// empty text decodes to no bytes.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

}  // namespace tarnix::commands
