/*
 * Finds the X client window the user is working in and reads its WM_CLASS names, on a connection
 * opened at construction. find_client turns to the window under the pointer when the input focus
 * names no window or names the root. If that finds nothing, it tries the focus window and then the
 * root's _NET_ACTIVE_WINDOW in turn. From each of these it climbs through the parents to the first
 * window that carries WM_CLASS. Each public call holds mutex_ for the whole query, so callers on
 * different threads never interleave requests on the one connection.
 */
#include "os/x11/focused_window.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "os/x11/xcb.h"

namespace tarnix::os::x11 {
namespace {

// Bounds for what other clients control: the depth of the window tree walked and the bytes of
// WM_CLASS read (its two names; longer ones are no terminal's).
constexpr int kMaxDepth = 32;
// Counted in 32-bit units, so at most 256 bytes of WM_CLASS are read.
constexpr std::uint32_t kMaxClassWords = 64;

std::optional<WindowClass> read_class(xcb_connection_t* connection, xcb_window_t window) {
  ReplyPtr<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(connection,
                             xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS,
                                              XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxClassWords),
                             nullptr));
  // A WM_CLASS stored in another format counts as absent, and the walk moves on to the parent.
  if (!reply || reply->format != 8) return std::nullopt;
  const char* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  const std::string value(data,
                          static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  // WM_CLASS holds the instance, then the class, each ending in NUL: "xterm\0XTerm\0" gives
  // instance "xterm" and name "XTerm". With no NUL at all, the whole value is the instance and the
  // name stays empty.
  const std::size_t split = value.find('\0');
  WindowClass names;
  names.instance = value.substr(0, split);
  if (split != std::string::npos) {
    const std::string rest = value.substr(split + 1);
    names.name = rest.substr(0, rest.find('\0'));
  }
  return names;
}

std::optional<xcb_window_t> parent_of(xcb_connection_t* connection, xcb_window_t window) {
  ReplyPtr<xcb_query_tree_reply_t> reply(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
  // The root's parent is None, which ends an upward walk.
  if (!reply || reply->parent == XCB_WINDOW_NONE) return std::nullopt;
  return reply->parent;
}

// The child of `window` that holds the pointer; absent when the pointer is in none.
std::optional<xcb_window_t> child_under_pointer(xcb_connection_t* connection, xcb_window_t window) {
  ReplyPtr<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(connection, xcb_query_pointer(connection, window), nullptr));
  // A pointer on another screen yields no child.
  if (!reply || !reply->same_screen || reply->child == XCB_WINDOW_NONE) return std::nullopt;
  return reply->child;
}

}  // namespace

FocusedWindow::FocusedWindow(const std::string& display_name) {
  int screen_number = 0;
  // An empty name passes null, so xcb takes the display from the environment; screen_number
  // receives the default screen.
  connection_ = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &screen_number);
  if (xcb_connection_has_error(connection_)) return;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  // Steps to that screen's root. With fewer screens root_ stays 0, and find_client then answers
  // nothing.
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (screens.rem) root_ = screens.data->root;
  static constexpr std::string_view kName = "_NET_ACTIVE_WINDOW";
  ReplyPtr<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, kName.size(), kName.data()), nullptr));
  // Without this atom net_active_window_ stays 0, and only the focus and the pointer are
  // consulted.
  if (atom) net_active_window_ = atom->atom;
}

FocusedWindow::~FocusedWindow() { xcb_disconnect(connection_); }

std::optional<WindowClass> FocusedWindow::window_class() {
  std::lock_guard lock(mutex_);
  auto client = find_client();
  if (!client) return std::nullopt;
  return std::move(client->names);
}

std::optional<std::uint32_t> FocusedWindow::window() {
  std::lock_guard lock(mutex_);
  auto client = find_client();
  if (!client) return std::nullopt;
  return client->window;
}

std::optional<FocusedWindow::Client> FocusedWindow::find_client() {
  if (xcb_connection_has_error(connection_) || root_ == 0) return std::nullopt;

  // Tried in order: the focused window, then the active window the window manager names.
  xcb_window_t candidates[2] = {XCB_WINDOW_NONE, XCB_WINDOW_NONE};
  ReplyPtr<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  if (focus) candidates[0] = focus->focus;
  // None and PointerRoot (1) name no window; there the pointer decides.
  if (!focus || candidates[0] <= XCB_INPUT_FOCUS_POINTER_ROOT || candidates[0] == root_) {
    if (auto client = client_under_pointer()) return client;
  }
  if (net_active_window_ != 0) {
    ReplyPtr<xcb_get_property_reply_t> active(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, root_, net_active_window_, XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    // Only a single 32-bit window value is taken. Anything else leaves the second candidate as
    // None, which the walk skips.
    if (active && active->format == 32 && xcb_get_property_value_length(active.get()) == 4) {
      std::memcpy(&candidates[1], xcb_get_property_value(active.get()), 4);
    }
  }

  for (xcb_window_t window : candidates) {
    // `window > 1` skips None and PointerRoot. Stopping at the root and after kMaxDepth steps
    // bounds a tree that other clients control.
    for (int depth = 0; window > 1 && window != root_ && depth < kMaxDepth; ++depth) {
      if (auto names = read_class(connection_, window)) return Client{window, std::move(*names)};
      auto parent = parent_of(connection_, window);
      if (!parent) break;
      window = *parent;
    }
  }
  return std::nullopt;
}

// Top-level windows and window-manager frames under the pointer, down to the first client.
std::optional<FocusedWindow::Client> FocusedWindow::client_under_pointer() {
  xcb_window_t window = root_;
  // Descends one level per step. Frames without WM_CLASS are passed through until the first window
  // that has it.
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    auto child = child_under_pointer(connection_, window);
    if (!child) return std::nullopt;
    window = *child;
    if (auto names = read_class(connection_, window)) return Client{window, std::move(*names)};
  }
  return std::nullopt;
}

}  // namespace tarnix::os::x11
