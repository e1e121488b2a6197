#pragma once

// The window that has the keyboard focus, on an XCB connection of its own: a window can go
// away while it is looked at, which XCB answers with an error reply instead of ending the
// process.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "os/x11/terminals.h"

struct xcb_connection_t;

namespace tarnix::os::x11 {

class FocusedWindow {
 public:
  // An empty name opens $DISPLAY.
  explicit FocusedWindow(const std::string& display_name);
  ~FocusedWindow();
  FocusedWindow(const FocusedWindow&) = delete;
  FocusedWindow& operator=(const FocusedWindow&) = delete;

  // The WM_CLASS of the client window that gets the keys: the input focus, followed up to the
  // first window that carries a WM_CLASS. With the focus on PointerRoot, None or the root
  // (no window manager, or one where focus follows the mouse) the keys go to the window
  // under the pointer, followed down to its client. When neither leads to a client, the
  // window manager's _NET_ACTIVE_WINDOW. Absent when there is none.
  std::optional<WindowClass> window_class();
  // That client window itself, found the same way.
  std::optional<std::uint32_t> window();

 private:
  struct Client {
    std::uint32_t window;
    WindowClass names;
  };
  // With mutex_ held.
  std::optional<Client> find_client();
  std::optional<Client> client_under_pointer();

  std::mutex mutex_;
  xcb_connection_t* connection_ = nullptr;
  std::uint32_t root_ = 0;
  std::uint32_t net_active_window_ = 0;  // atom
};

}  // namespace tarnix::os::x11
