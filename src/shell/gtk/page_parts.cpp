/*
 * Supplies the script a see-through page runs to report its visible .pill and .panel boxes, and
 * turns that script's JSON reply into cairo rectangles clipped to the window. The script adds up
 * offsetLeft and offsetTop along each box's offsetParent chain to place it from the page's top
 * left. parse_page_parts rejects the whole reply on any malformed entry, and drops only boxes that
 * end up empty after clipping.
 */
#include "shell/gtk/page_parts.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace tarnix::shell::gtk {

const char* page_parts_script() {
  // The first await lets a page that renders in a task of its own finish the update just
  // delivered.
  return R"js(
await new Promise((done) => setTimeout(done, 0));
const parts = [];
for (const box of document.querySelectorAll('.pill, .panel')) {
  if (!box.offsetWidth || !box.offsetHeight) continue;
  if (getComputedStyle(box).visibility === 'hidden') continue;
  let x = 0, y = 0;
  for (let e = box; e; e = e.offsetParent) {
    x += e.offsetLeft;
    y += e.offsetTop;
  }
  parts.push([x, y, box.offsetWidth, box.offsetHeight]);
}
return JSON.stringify(parts);
)js";
}

std::optional<std::vector<cairo_rectangle_int_t>> parse_page_parts(std::string_view reply,
                                                                   int width, int height) {
  if (reply.size() > kMaxPagePartsReply) return std::nullopt;
  // With exceptions off, text that is not JSON gives a discarded value, which fails is_array
  // below.
  const nlohmann::json boxes = nlohmann::json::parse(reply, nullptr, false);
  if (!boxes.is_array() || boxes.size() > kMaxPageParts) return std::nullopt;
  std::vector<cairo_rectangle_int_t> out;
  for (const nlohmann::json& box : boxes) {
    // One bad entry voids the whole reply, so a partly valid answer never reshapes a window.
    if (!box.is_array() || box.size() != 4) return std::nullopt;
    double v[4];
    for (std::size_t i = 0; i < 4; ++i) {
      if (!box[i].is_number()) return std::nullopt;
      v[i] = box[i].get<double>();
      if (!std::isfinite(v[i])) return std::nullopt;
    }
    if (v[2] < 0 || v[3] < 0) return std::nullopt;
    // Clipped in doubles, so that no coordinate overflows an int.
    const double left = std::clamp(std::floor(v[0]), 0.0, double(width));
    const double top = std::clamp(std::floor(v[1]), 0.0, double(height));
    const double right = std::clamp(std::ceil(v[0] + v[2]), 0.0, double(width));
    const double bottom = std::clamp(std::ceil(v[1] + v[3]), 0.0, double(height));
    // A zero-height box such as [-5, 10, 20, 0] in a 100 by 100 window gives left 0, right 15 and
    // top equal to bottom at 10, so it is skipped.
    if (right <= left || bottom <= top) continue;
    out.push_back({int(left), int(top), int(right - left), int(bottom - top)});
  }
  return out;
}

}  // namespace tarnix::shell::gtk
