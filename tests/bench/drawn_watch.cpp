// bench_drawn_watch TITLE: watches the X display for a top-level window named TITLE and
// prints "drawn <unix time>" once that window first shows more than one colour, which is
// what a person sees as the page drawn. Prints "ready" once it watches. The same watch serves
// the program and the reference, so neither needs a hook of its own.
//
// Event driven: every change to the window's contents (the Damage extension) is followed by
// one read of its pixels, so the watch costs the programs next to nothing between draws.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <glib.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string window_name(Display* display, Window window) {
  char* name = nullptr;
  if (!XFetchName(display, window, &name) || !name) return {};
  std::string out = name;
  XFree(name);
  return out;
}

// More than one colour in the window's contents; a window not readable yet is not drawn.
bool shows_more_than_one_colour(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
    return false;
  }
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool varied = false;
  for (int y = 0; y < image->height && !varied; ++y) {
    for (int x = 0; x < image->width && !varied; ++x) varied = XGetPixel(image, x, y) != first;
  }
  XDestroyImage(image);
  return varied;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }  // a window gone while we read it

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_drawn_watch TITLE\n");
    return 2;
  }
  const std::string title = argv[1];
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
    std::fprintf(stderr, "the display has no Damage extension\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);

  Window watched = 0;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    bool check = false;
    if (event.type == MapNotify && !watched && window_name(display, event.xmap.window) == title) {
      watched = event.xmap.window;
      XDamageCreate(display, watched, XDamageReportNonEmpty);
      check = true;
    } else if (event.type == damage_event + XDamageNotify) {
      const auto* notify = reinterpret_cast<XDamageNotifyEvent*>(&event);
      XDamageSubtract(display, notify->damage, None, None);
      check = notify->drawable == watched;
    }
    if (check && shows_more_than_one_colour(display, watched)) {
      std::printf("drawn %.6f\n", static_cast<double>(g_get_real_time()) / 1e6);
      std::fflush(stdout);
      return 0;
    }
  }
}
