#pragma once

// The boxes a see-through page shows something in (its status pill and its result panel),
// read from the page: the script that reads them, and the reading of its reply, which is
// outside input.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <cairo.h>

namespace tarnix::shell::gtk {

inline constexpr std::size_t kMaxPageParts = 16;
inline constexpr std::size_t kMaxPagePartsReply = 4096;

// The body of an async function that resolves with a JSON array of [x, y, width, height],
// one for each box that shows, in CSS pixels from the page's top left. Layout boxes: an
// entry animation's transform leaves them where they end up.
const char* page_parts_script();

// The boxes of a reply, clipped to a window of that size; empty boxes are left out. Absent
// when the reply is not such an array, is longer than kMaxPagePartsReply or holds more than
// kMaxPageParts boxes.
std::optional<std::vector<cairo_rectangle_int_t>> parse_page_parts(std::string_view reply,
                                                                   int width, int height);

}  // namespace tarnix::shell::gtk
