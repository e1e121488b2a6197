#include "os/x11/clipboard_reader.h"

#include <cstdint>
#include <variant>

#include "os/x11/text_encoding.h"
#include "os/x11/xcb.h"

namespace tarnix::os::x11 {
namespace {

using std::chrono::steady_clock;

struct Refused {};
struct Failed {};
struct Typed {
  xcb_atom_t type;
  std::string bytes;
};
using Conversion = std::variant<Typed, Refused, Failed>;

class Read {
 public:
  Read(XcbConnection& connection, xcb_atom_t selection, std::chrono::milliseconds patience)
      : connection_(connection),
        selection_(selection),
        patience_(patience),
        window_(connection.create_window()) {}

  Conversion convert(xcb_atom_t target) {
    xcb_connection_t* c = connection_.get();
    const Atoms& atoms = connection_.atoms();
    xcb_convert_selection(c, window_, selection_, target, atoms.transfer, XCB_CURRENT_TIME);
    xcb_flush(c);
    Event notify = wait_for(XCB_SELECTION_NOTIFY);
    if (!notify) return Failed{};
    if (reinterpret_cast<xcb_selection_notify_event_t&>(*notify).property == XCB_ATOM_NONE) {
      return Refused{};
    }
    auto reply = take_property();
    if (!reply || reply->type == XCB_ATOM_NONE) return Failed{};
    if (reply->type != atoms.incr) return Typed{reply->type, value_of(*reply)};
    return read_increments();
  }

 private:
  // Deleting the INCR property asks the owner for the first chunk; each chunk read and
  // deleted asks for the next, and an empty chunk ends the text.
  Conversion read_increments() {
    Typed text{XCB_ATOM_NONE, {}};
    for (;;) {
      Event event = wait_for(XCB_PROPERTY_NOTIFY);
      if (!event) return Failed{};
      auto& change = reinterpret_cast<xcb_property_notify_event_t&>(*event);
      if (change.atom != connection_.atoms().transfer || change.state != XCB_PROPERTY_NEW_VALUE) {
        continue;
      }
      auto chunk = take_property();
      if (!chunk) return Failed{};
      if (xcb_get_property_value_length(chunk.get()) == 0) return text;
      text.type = chunk->type;
      text.bytes += value_of(*chunk);
      if (text.bytes.size() > kMaxSelectionBytes) return Failed{};
    }
  }

  // The next event of `type` for our window; null when the owner stays silent too long.
  Event wait_for(std::uint8_t type) {
    const Deadline deadline = steady_clock::now() + patience_;
    while (Event event = connection_.wait_event(deadline)) {
      if (event_type(*event) == type) return event;
    }
    return nullptr;
  }

  ReplyPtr<xcb_get_property_reply_t> take_property() {
    xcb_connection_t* c = connection_.get();
    auto cookie = xcb_get_property(c, 1, window_, connection_.atoms().transfer,
                                   XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4);
    return ReplyPtr<xcb_get_property_reply_t>(xcb_get_property_reply(c, cookie, nullptr));
  }

  static std::string value_of(xcb_get_property_reply_t& reply) {
    const char* data = static_cast<const char*>(xcb_get_property_value(&reply));
    return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(&reply)));
  }

  XcbConnection& connection_;
  const xcb_atom_t selection_;
  const std::chrono::milliseconds patience_;
  const xcb_window_t window_;
};

// The text of `selection` on `connection`, of the owner it has when asked.
std::optional<std::string> read_text(XcbConnection& connection, xcb_atom_t selection,
                                     std::chrono::milliseconds patience) {
  Read read(connection, selection, patience);
  for (xcb_atom_t target : {connection.atoms().utf8_string, xcb_atom_t{XCB_ATOM_STRING}}) {
    Conversion result = read.convert(target);
    if (std::holds_alternative<Refused>(result)) continue;
    auto* text = std::get_if<Typed>(&result);
    if (!text) return std::nullopt;
    // Some owners answer every target in their own type.
    if (text->type == XCB_ATOM_STRING) return latin1_to_utf8(text->bytes);
    return std::move(text->bytes);
  }
  return std::nullopt;
}

xcb_atom_t atom_of(const XcbConnection& connection, Selection selection) {
  return selection == Selection::Primary ? xcb_atom_t{XCB_ATOM_PRIMARY}
                                         : connection.atoms().clipboard;
}

// The server gives each client its own resource-id base; the bits outside the id mask, the
// same for every client, tell the client apart.
bool same_client(const XcbConnection& connection, xcb_window_t a, xcb_window_t b) {
  const std::uint32_t mask = xcb_get_setup(connection.get())->resource_id_mask;
  return (a & ~mask) == (b & ~mask);
}

}  // namespace

std::optional<std::string> read_selection(const std::string& display_name, Selection selection,
                                          std::chrono::milliseconds patience) {
  auto connection = XcbConnection::open(display_name);
  if (!connection) return std::nullopt;
  return read_text(*connection, atom_of(*connection, selection), patience);
}

std::optional<std::string> read_selection_of_client(const std::string& display_name,
                                                    Selection selection, std::uint32_t window,
                                                    std::chrono::milliseconds patience) {
  auto connection = XcbConnection::open(display_name);
  if (!connection) return std::nullopt;
  xcb_connection_t* c = connection->get();
  const xcb_atom_t atom = atom_of(*connection, selection);
  ReplyPtr<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr));
  if (!owner || owner->owner == XCB_WINDOW_NONE || !same_client(*connection, owner->owner, window)) {
    return std::nullopt;
  }
  return read_text(*connection, atom, patience);
}

}  // namespace tarnix::os::x11
