/*
 * Converts between PNG bytes and 8-bit RGBA images through libpng's simplified png_image
 * interface, reading from and writing to memory.
 */
#include "shell/png.h"

#include <png.h>

namespace tarnix::shell {

std::optional<Image> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  // The buffer is sized after the format is set to RGBA, so PNG_IMAGE_SIZE gives four bytes per
  // pixel with rows packed tightly, matching the row stride of 0 below.
  Image out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

std::string encode_png(const Image& source) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = source.width;
  image.height = source.height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call, with a null buffer, only measures the size. The second writes into a buffer of
  // that size, and resize trims it to the bytes actually written. Either call failing gives an
  // empty string.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, source.rgba.data(), 0, nullptr)) {
    return {};
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, source.rgba.data(), 0, nullptr)) {
    return {};
  }
  out.resize(size);
  return out;
}

}  // namespace tarnix::shell
