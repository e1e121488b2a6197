/*
 * Opens an XCB connection on the screen the display name selects and interns the clipboard
 * protocol's atoms once, during construction. It also creates a helper window that hears property
 * changes on itself. Its event wait returns queued events first, then polls the connection's file
 * descriptor until a deadline.
 */
#include "os/x11/xcb.h"

#include <poll.h>

#include <algorithm>
#include <iterator>
#include <type_traits>

namespace tarnix::os::x11 {

std::unique_ptr<XcbConnection> XcbConnection::open(const std::string& display_name) {
  int screen_number = 0;
  xcb_connection_t* connection =
      xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &screen_number);
  // xcb_connect returns a connection object even when it fails, so the object is checked for an
  // error and still disconnected.
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // Steps to the chosen screen. If the setup lists fewer screens, rem reaches 0 and open returns
  // null.
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::unique_ptr<XcbConnection>(new XcbConnection(connection, screens.data));
}

XcbConnection::XcbConnection(xcb_connection_t* connection, xcb_screen_t* screen)
    : connection_(connection), screen_(screen) {
  // One round trip for all of them.
  constexpr std::string_view kNames[] = {
      "CLIPBOARD",          "TARGETS",   "TIMESTAMP",        "UTF8_STRING",       "INCR",
      "MULTIPLE",           "ATOM_PAIR", "TARNIX_CLIPBOARD", "CLIPBOARD_MANAGER", "SAVE_TARGETS",
      "TARNIX_SAVE_TARGETS"};
  // slots[i] receives the atom named kNames[i]. The static_assert keeps the two arrays the same
  // length, but not their order in step.
  xcb_atom_t* slots[] = {&atoms_.clipboard,    &atoms_.targets,      &atoms_.timestamp,
                         &atoms_.utf8_string,  &atoms_.incr,         &atoms_.multiple,
                         &atoms_.atom_pair,    &atoms_.transfer,     &atoms_.clipboard_manager,
                         &atoms_.save_targets, &atoms_.saved_targets};
  static_assert(std::size(kNames) == std::extent_v<decltype(slots)>);
  xcb_intern_atom_cookie_t cookies[std::size(kNames)];
  // Every request is sent before any reply is awaited, so all the lookups share one round trip.
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    cookies[i] = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(kNames[i].size()),
                                 kNames[i].data());
  }
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    ReplyPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection_, cookies[i], nullptr));
    *slots[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
}

XcbConnection::~XcbConnection() { xcb_disconnect(connection_); }

xcb_window_t XcbConnection::create_window() {
  xcb_window_t window = xcb_generate_id(connection_);
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // The window is a 1x1 input-only child of the root, never mapped, and listens only to property
  // changes on itself.
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  // The flush sends the request now instead of leaving it in XCB's output buffer.
  xcb_flush(connection_);
  return window;
}

Event XcbConnection::wait_event(Deadline deadline) {
  for (;;) {
    // Events already queued are returned before the connection or the deadline is checked.
    if (Event event{xcb_poll_for_event(connection_)}) return event;
    if (broken()) return nullptr;
    // Rounded up, so 0.3 ms left waits 1 ms instead of spinning with a zero timeout.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return nullptr;
    pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
    // Each poll waits at most 60 s, after which the loop checks the deadline again. Its result is
    // ignored, because the next xcb_poll_for_event reads whatever arrived.
    poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
  }
}

}  // namespace tarnix::os::x11
