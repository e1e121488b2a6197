/*
 * Answers each query directly from the X server over one Xlib connection, opened from the DISPLAY
 * variable at construction and closed at destruction, with the root window cached beside it. Most
 * methods ask the server and translate its answer into XIDs, XBox values or strings. under_pointer
 * and click move the real pointer through the XTest extension, and paint_desktop changes the
 * root's background; each of these ends with XSync, so a later read sees its effect.
 */
#include "x_probe.h"

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

namespace tarnix::testing {
namespace {

// display_ is held as void* so the header needs no Xlib types; this cast recovers the Display.
Display* d(void* display) { return static_cast<Display*>(display); }

}  // namespace

// root_ is set after display_ because it is declared after it, and it depends on it.
XProbe::XProbe() : display_(XOpenDisplay(nullptr)), root_(DefaultRootWindow(d(display_))) {}

XProbe::~XProbe() { XCloseDisplay(d(display_)); }

void XProbe::paint_desktop(unsigned long rgb) {
  XSetWindowBackground(d(display_), root_, rgb);
  XClearWindow(d(display_), root_);
  // XSync waits until the server has repainted, so a pixel read right after sees the new colour.
  XSync(d(display_), False);
}

XWindowId XProbe::focus() {
  Window w = 0;
  int revert = 0;
  XGetInputFocus(d(display_), &w, &revert);
  return w;
}

std::vector<XWindowId> XProbe::mapped(const std::string& title) {
  std::vector<XWindowId> out;
  Window r, parent, *children = nullptr;
  unsigned n = 0;
  // Only the root's direct children are examined; a match must be viewable and have a WM_NAME
  // equal to `title`.
  XQueryTree(d(display_), root_, &r, &parent, &children, &n);
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    char* name = nullptr;
    if (XGetWindowAttributes(d(display_), children[i], &a) && a.map_state == IsViewable &&
        XFetchName(d(display_), children[i], &name) && name) {
      if (name == title) out.push_back(children[i]);
      XFree(name);
    }
  }
  if (children) XFree(children);
  // Each comparison calls frame, a server round trip per side.
  std::sort(out.begin(), out.end(),
            [&](XWindowId a, XWindowId b) { return frame(a)[0] < frame(b)[0]; });
  return out;
}

XBox XProbe::frame(XWindowId w) {
  XWindowAttributes a;
  XGetWindowAttributes(d(display_), w, &a);
  int x = 0, y = 0;
  Window child;
  // Position of the window's origin in root coordinates; width and height come from its
  // attributes.
  XTranslateCoordinates(d(display_), w, root_, 0, 0, &x, &y, &child);
  return {x, y, a.width, a.height};
}

std::vector<std::string> XProbe::atoms(XWindowId w, const char* property) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<std::string> out;
  // The length 64 counts 32-bit units, so at most 64 atoms are read; format-32 data arrives as an
  // array of longs, matching Atom.
  if (XGetWindowProperty(d(display_), w, XInternAtom(d(display_), property, False), 0, 64, False,
                         XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data) {
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(d(display_), reinterpret_cast<Atom*>(data)[i]);
      out.push_back(name);
      XFree(name);
    }
    XFree(data);
  }
  return out;
}

std::vector<XBox> XProbe::bounding_shape(XWindowId w) {
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d(display_), w, ShapeBounding, &count, &ordering);
  std::vector<XBox> out;
  for (int i = 0; i < count; ++i) {
    out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  }
  if (rects) XFree(rects);
  // std::array compares lexicographically: by x, then y, width and height.
  std::sort(out.begin(), out.end());
  return out;
}

XWindowId XProbe::under_pointer(int x, int y) {
  // Screen -1 means the pointer's current screen; the sync makes the query below see the move.
  XTestFakeMotionEvent(d(display_), -1, x, y, CurrentTime);
  XSync(d(display_), False);
  Window r, child = 0;
  int rx, ry, wx, wy;
  unsigned mask;
  // child is the root's child that holds the pointer, or 0 when only the root does.
  XQueryPointer(d(display_), root_, &r, &child, &rx, &ry, &wx, &wy, &mask);
  return child;
}

void XProbe::click(int x, int y) {
  under_pointer(x, y);
  XTestFakeButtonEvent(d(display_), 1, True, CurrentTime);
  XTestFakeButtonEvent(d(display_), 1, False, CurrentTime);
  XSync(d(display_), False);
}

unsigned long XProbe::pixel(int x, int y) {
  XImage* image = XGetImage(d(display_), root_, x, y, 1, 1, AllPlanes, ZPixmap);
  // The mask keeps the low 24 bits, so on a 24-bit TrueColor screen the value reads as 0xRRGGBB.
  const unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return p;
}

std::vector<unsigned long> XProbe::pixels(const XBox& box) {
  XImage* image = XGetImage(d(display_), root_, box[0], box[1], unsigned(box[2]),
                            unsigned(box[3]), AllPlanes, ZPixmap);
  std::vector<unsigned long> out;
  if (!image) return out;
  // Row-major: pixel (x, y) lands at index y * width + x.
  out.reserve(std::size_t(box[2]) * std::size_t(box[3]));
  for (int y = 0; y < box[3]; ++y) {
    for (int x = 0; x < box[2]; ++x) out.push_back(XGetPixel(image, x, y) & 0xffffff);
  }
  XDestroyImage(image);
  return out;
}

bool XProbe::composited() {
  // A compositing manager owns the _NET_WM_CM_S0 selection for screen 0.
  return XGetSelectionOwner(d(display_), XInternAtom(d(display_), "_NET_WM_CM_S0", False)) != 0;
}

}  // namespace tarnix::testing
