#pragma once

// A small XCB toolkit for the clipboard: a connection with its screen, atoms by name, and
// waiting for the next event with a deadline. XCB reports protocol errors as events, so a
// requestor that vanishes mid-transfer costs one error event, never the process.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace tarnix::os::x11 {

using Deadline = std::chrono::steady_clock::time_point;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using Event = std::unique_ptr<xcb_generic_event_t, FreeDeleter>;
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeDeleter>;

// The atoms of the clipboard protocol, and of the hand-over to a clipboard manager.
struct Atoms {
  xcb_atom_t clipboard, targets, timestamp, utf8_string, incr, multiple, atom_pair, transfer;
  xcb_atom_t clipboard_manager, save_targets, saved_targets;
};

class XcbConnection {
 public:
  // Null when the display cannot be reached.
  static std::unique_ptr<XcbConnection> open(const std::string& display_name);
  ~XcbConnection();
  XcbConnection(const XcbConnection&) = delete;
  XcbConnection& operator=(const XcbConnection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  bool broken() const { return xcb_connection_has_error(connection_) != 0; }
  const Atoms& atoms() const { return atoms_; }

  // An unmapped window that receives property changes on itself.
  xcb_window_t create_window();

  // The next event, waiting until `deadline`; null when none came in time or the connection
  // broke.
  Event wait_event(Deadline deadline);

 private:
  explicit XcbConnection(xcb_connection_t* connection, xcb_screen_t* screen);

  xcb_connection_t* connection_;
  xcb_screen_t* screen_;
  Atoms atoms_{};
};

// The event's type without the bit that marks a SendEvent.
inline std::uint8_t event_type(const xcb_generic_event_t& event) {
  return event.response_type & ~0x80;
}

}  // namespace tarnix::os::x11
