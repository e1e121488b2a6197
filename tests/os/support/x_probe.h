#pragma once

// A test's own connection to the X server (DISPLAY), for what a person would see and where
// a click would go: the windows mapped, their frames, shapes and properties, the pixels on
// the screen and the window under a point. Free of the X headers, whose macros clash with
// others; a window is its XID.

#include <array>
#include <string>
#include <vector>

namespace tarnix::testing {

using XWindowId = unsigned long;
using XBox = std::array<int, 4>;  // x, y, width, height

class XProbe {
 public:
  XProbe();
  ~XProbe();
  XProbe(const XProbe&) = delete;
  XProbe& operator=(const XProbe&) = delete;

  // The desktop's colour, so that a black monitor cannot pass for an uncovered one.
  void paint_desktop(unsigned long rgb);
  XWindowId focus();
  // Mapped top-level windows titled `title`, by their position's x.
  std::vector<XWindowId> mapped(const std::string& title);
  // On the screen.
  XBox frame(XWindowId window);
  std::vector<std::string> atoms(XWindowId window, const char* property);
  // The window's bounding shape in its own coordinates, sorted.
  std::vector<XBox> bounding_shape(XWindowId window);
  // The top-level window X picks for the pointer at a point, as for a click there (0 for
  // the root window); the pointer stays there.
  XWindowId under_pointer(int x, int y);
  // A click of the first button at a point.
  void click(int x, int y);
  unsigned long pixel(int x, int y);  // 0xRRGGBB
  // The pixels of a box on the screen, row by row.
  std::vector<unsigned long> pixels(const XBox& box);
  bool composited();

 private:
  void* display_;
  XWindowId root_;
};

}  // namespace tarnix::testing
