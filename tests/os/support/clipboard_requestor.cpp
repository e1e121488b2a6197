/*
 * Asks for the CLIPBOARD as a pasting application would, on its own connection and a 1x1 window
 * that is never mapped. server_time reads a real server timestamp from a property change on that
 * window. request_text sends a conversion stamped with that time and reads the answer back from a
 * property of the same window. A false return from wait_for_event becomes an exception in
 * server_time and an absent result in request_text.
 */
#include "clipboard_requestor.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <stdexcept>

#include "x_wait.h"

namespace tarnix::testing {

ClipboardRequestor::ClipboardRequestor(const std::string& display)
    : display_(XOpenDisplay(display.c_str())) {
  if (!display_) throw std::runtime_error("cannot open display " + display);
  window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  // PropertyChangeMask is what lets server_time see its own PropertyNotify; SelectionNotify
  // reaches the requestor without any mask.
  XSelectInput(display_, window_, PropertyChangeMask);
}

ClipboardRequestor::~ClipboardRequestor() { XCloseDisplay(display_); }

std::uint32_t ClipboardRequestor::server_time() {
  const Atom stamp = XInternAtom(display_, "TARNIX_TEST_STAMP", False);
  // Appending zero bytes leaves the property as it was but still makes the server send
  // PropertyNotify stamped with its current time.
  XChangeProperty(display_, window_, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  do {
    if (!wait_for_event(display_, window_, PropertyNotify, event)) {
      throw std::runtime_error("no PropertyNotify");
    }
  } while (event.xproperty.atom != stamp);
  return static_cast<std::uint32_t>(event.xproperty.time);
}

std::optional<std::string> ClipboardRequestor::request_text(std::uint32_t time) {
  const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  const Atom property = XInternAtom(display_, "TARNIX_TEST_TEXT", False);
  XConvertSelection(display_, clipboard, utf8, property, window_, time);
  XEvent event;
  if (!wait_for_event(display_, window_, SelectionNotify, event)) return std::nullopt;
  // None comes back when the owner refuses the conversion or nobody owns the CLIPBOARD.
  if (event.xselection.property == None) return std::nullopt;
  Atom type;
  int format;
  unsigned long count, left;
  unsigned char* data = nullptr;
  // Deleting on read leaves the window clean for the next request; 1 << 24 is counted in 32-bit
  // units, so one call takes up to 64 MiB.
  XGetWindowProperty(display_, window_, property, 0, 1 << 24, True, AnyPropertyType, &type, &format,
                     &count, &left, &data);
  std::string text(reinterpret_cast<const char*>(data), count);
  XFree(data);
  return text;
}

}  // namespace tarnix::testing
