#pragma once

// PNG images to and from 8-bit RGBA.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "shell/app_context.h"

namespace tarnix::shell {

// Any PNG, converted to 8-bit RGBA; none when the bytes do not decode.
std::optional<Image> decode_png(std::span<const std::uint8_t> bytes);
std::string encode_png(const Image& image);

}  // namespace tarnix::shell
