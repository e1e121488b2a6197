#include "os/x11/clipboard_reader.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <string_view>
#include <variant>
#include <vector>

#include "os/x11/text_encoding.h"
#include "os/x11/xcb.h"

namespace tarnix::os::x11 {
namespace {

using std::chrono::steady_clock;

// A clipboard that offers more forms than this is kept in its first ones.
constexpr std::size_t kMostForms = 64;
// A save takes at most this many times the patience in all, however its owner paces it.
constexpr int kSavePatiences = 4;

struct Refused {};
struct Failed {};
struct TooLarge {};
struct Typed {
  xcb_atom_t type;
  std::uint8_t format;
  std::string bytes;
};
using Conversion = std::variant<Typed, Refused, Failed, TooLarge>;

class Read {
 public:
  // `until`: no wait of the read goes past it.
  Read(XcbConnection& connection, xcb_atom_t selection, std::chrono::milliseconds patience,
       Deadline until = Deadline::max())
      : connection_(connection),
        selection_(selection),
        patience_(patience),
        until_(until),
        window_(connection.create_window()) {}

  // The selection converted to `target`; TooLarge once it passes `limit` bytes, having
  // still taken the rest from the owner, so that the next conversion starts clean.
  Conversion convert(xcb_atom_t target, std::size_t limit = kMaxSelectionBytes) {
    xcb_connection_t* c = connection_.get();
    const Atoms& atoms = connection_.atoms();
    xcb_convert_selection(c, window_, selection_, target, atoms.transfer, XCB_CURRENT_TIME);
    xcb_flush(c);
    Event notify = wait_for(XCB_SELECTION_NOTIFY);
    if (!notify) return Failed{};
    if (reinterpret_cast<xcb_selection_notify_event_t&>(*notify).property == XCB_ATOM_NONE) {
      return Refused{};
    }
    auto reply = take_property(limit);
    if (!reply || reply->type == XCB_ATOM_NONE) return Failed{};
    if (reply->type == atoms.incr) return read_increments(limit);
    if (reply->bytes_after > 0) return TooLarge{};
    Typed typed{reply->type, reply->format, value_of(*reply)};
    if (typed.bytes.size() > limit) return TooLarge{};
    return typed;
  }

 private:
  // Deleting the INCR property asks the owner for the first chunk; each chunk read and
  // deleted asks for the next, and an empty chunk ends the value.
  Conversion read_increments(std::size_t limit) {
    Typed value{XCB_ATOM_NONE, 8, {}};
    std::size_t size = 0;
    for (;;) {
      Event event = wait_for(XCB_PROPERTY_NOTIFY);
      if (!event) return Failed{};
      auto& change = reinterpret_cast<xcb_property_notify_event_t&>(*event);
      if (change.atom != connection_.atoms().transfer || change.state != XCB_PROPERTY_NEW_VALUE) {
        continue;
      }
      auto chunk = take_property(kMaxSelectionBytes);
      if (!chunk) return Failed{};
      const auto length = static_cast<std::size_t>(xcb_get_property_value_length(chunk.get()));
      if (length == 0) {
        if (size > limit) return TooLarge{};
        return value;
      }
      size += length;
      if (size > kMaxSelectionBytes) return Failed{};
      if (size > limit) {
        value.bytes = std::string();  // past the bound: the rest is only drained
        continue;
      }
      value.type = chunk->type;
      value.format = chunk->format;
      value.bytes += value_of(*chunk);
    }
  }

  // The next event of `type` for our window; null when the owner stays silent too long.
  Event wait_for(std::uint8_t type) {
    const Deadline deadline = std::min(steady_clock::now() + patience_, until_);
    while (Event event = connection_.wait_event(deadline)) {
      if (event_type(*event) == type) return event;
    }
    return nullptr;
  }

  // The property's value up to a little past `limit` bytes; the property is gone afterwards,
  // whatever its size.
  ReplyPtr<xcb_get_property_reply_t> take_property(std::size_t limit) {
    xcb_connection_t* c = connection_.get();
    const xcb_atom_t property = connection_.atoms().transfer;
    const auto units =
        static_cast<std::uint32_t>(std::min<std::size_t>(limit / 4 + 1, UINT32_MAX / 4));
    auto cookie = xcb_get_property(c, 1, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, units);
    ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (reply && reply->bytes_after > 0) xcb_delete_property(c, window_, property);
    return reply;
  }

  static std::string value_of(xcb_get_property_reply_t& reply) {
    const char* data = static_cast<const char*>(xcb_get_property_value(&reply));
    return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(&reply)));
  }

  XcbConnection& connection_;
  const xcb_atom_t selection_;
  const std::chrono::milliseconds patience_;
  const Deadline until_;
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

// The names of `atoms`, in one round trip; empty for an atom the server does not know.
std::vector<std::string> names_of(XcbConnection& connection, const std::vector<xcb_atom_t>& atoms) {
  xcb_connection_t* c = connection.get();
  std::vector<xcb_get_atom_name_cookie_t> cookies;
  cookies.reserve(atoms.size());
  for (xcb_atom_t atom : atoms) cookies.push_back(xcb_get_atom_name(c, atom));
  std::vector<std::string> names;
  names.reserve(atoms.size());
  for (auto cookie : cookies) {
    ReplyPtr<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, cookie, nullptr));
    names.emplace_back(
        reply ? std::string(xcb_get_atom_name_name(reply.get()),
                            static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())))
              : std::string());
  }
  return names;
}

// Targets that describe the selection or act on its owner (DELETE removes the selected
// text) rather than give a form of it.
bool is_form(std::string_view name) {
  constexpr std::string_view kNotForms[] = {
      "TARGETS", "MULTIPLE",         "TIMESTAMP",       "SAVE_TARGETS",
      "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY", "CLIPBOARD_MANAGER"};
  return !name.empty() &&
         std::find(std::begin(kNotForms), std::end(kNotForms), name) == std::end(kNotForms);
}

// The text forms, first in the order they are kept when the bound runs short.
int text_rank(std::string_view name) {
  constexpr std::string_view kText[] = {
      "UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "text/plain", "COMPOUND_TEXT"};
  const auto* at = std::find(std::begin(kText), std::end(kText), name);
  return static_cast<int>(at - std::begin(kText));
}

// The forms among the TARGETS an owner listed, as atoms with their names, text forms first.
std::vector<std::pair<xcb_atom_t, std::string>> forms_listed(XcbConnection& connection,
                                                             const std::string& list) {
  std::vector<xcb_atom_t> atoms(list.size() / 4);
  std::copy_n(list.data(), atoms.size() * 4, reinterpret_cast<char*>(atoms.data()));
  // Once each, in the owner's order.
  for (auto it = atoms.begin(); it != atoms.end();) {
    it = std::find(atoms.begin(), it, *it) != it ? atoms.erase(it) : std::next(it);
  }
  const std::vector<std::string> names = names_of(connection, atoms);
  std::vector<std::pair<xcb_atom_t, std::string>> forms;
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    if (is_form(names[i])) forms.emplace_back(atoms[i], names[i]);
  }
  std::stable_sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) {
    return text_rank(a.second) < text_rank(b.second);
  });
  if (forms.size() > kMostForms) forms.resize(kMostForms);
  return forms;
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
  if (!owner || owner->owner == XCB_WINDOW_NONE ||
      !same_client(*connection, owner->owner, window)) {
    return std::nullopt;
  }
  return read_text(*connection, atom, patience);
}

std::optional<PasteboardContents> read_clipboard_contents(const std::string& display_name,
                                                          std::chrono::milliseconds patience,
                                                          std::size_t budget) {
  auto connection = XcbConnection::open(display_name);
  if (!connection) return std::nullopt;
  xcb_connection_t* c = connection->get();
  const xcb_atom_t clipboard = connection->atoms().clipboard;
  ReplyPtr<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
  if (!owner || owner->owner == XCB_WINDOW_NONE) return std::nullopt;

  Read read(*connection, clipboard, patience, steady_clock::now() + kSavePatiences * patience);
  Conversion listed = read.convert(connection->atoms().targets, kMostForms * 16);
  if (std::holds_alternative<Failed>(listed)) return std::nullopt;
  auto* list = std::get_if<Typed>(&listed);
  if (!list || list->format != 32) {
    // An owner that lists no targets may still give its text.
    auto text = read_text(*connection, clipboard, patience);
    if (!text) return std::nullopt;
    PasteboardContents contents;
    contents.forms.push_back({"UTF8_STRING", std::move(*text), "UTF8_STRING", 8});
    return contents;
  }

  PasteboardContents contents;
  std::vector<xcb_atom_t> types;
  std::size_t kept = 0;
  for (const auto& [target, name] : forms_listed(*connection, list->bytes)) {
    Conversion form = read.convert(target, budget - kept);
    if (std::holds_alternative<Refused>(form)) continue;
    if (std::holds_alternative<TooLarge>(form)) {
      contents.truncated = true;
      continue;
    }
    auto* typed = std::get_if<Typed>(&form);
    if (!typed) {  // the owner went silent or away: what came so far is all there is
      contents.truncated = true;
      break;
    }
    kept += typed->bytes.size();
    types.push_back(typed->type);
    contents.forms.push_back({name, std::move(typed->bytes), {}, typed->format});
  }
  const std::vector<std::string> type_names = names_of(*connection, types);
  for (std::size_t i = 0; i < contents.forms.size(); ++i) {
    contents.forms[i].data_type = type_names[i].empty() ? contents.forms[i].type : type_names[i];
  }
  return contents;
}

}  // namespace tarnix::os::x11
