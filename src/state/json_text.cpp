#include "state/json_text.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <vector>

namespace tarnix::state {
namespace {

using nlohmann::detail::value_t;

void append_float(double x, std::string& out) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, x).ptr;
  const std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
  out += digits;
  if (digits.find_first_of(".e") == std::string_view::npos) out += ".0";
}

template <class T>
void append_integer(T x, std::string& out) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, x).ptr;
  out.append(buffer, end);
}

template <class J>
void append_string(const J& text, std::string& out) {
  out += text.dump(-1, ' ', false, J::error_handler_t::replace);
}

void append_break(int indent, int depth, std::string& out) {
  if (indent == 0) return;
  out += '\n';
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

// indent 0 writes the compact form.
template <class J>
void append_value(const J& value, int indent, int depth, std::string& out) {
  switch (value.type()) {
    case value_t::object:
    case value_t::array: {
      const bool object = value.is_object();
      if (value.empty()) {
        out += object ? "{}" : "[]";
        return;
      }
      out += object ? '{' : '[';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_break(indent, depth + 1, out);
        if (object) {
          append_string(J(it.key()), out);
          out += indent == 0 ? ":" : ": ";
        }
        append_value(*it, indent, depth + 1, out);
      }
      append_break(indent, depth, out);
      out += object ? '}' : ']';
      return;
    }
    case value_t::string:
      append_string(value, out);
      return;
    case value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case value_t::number_integer:
      append_integer(value.template get<std::int64_t>(), out);
      return;
    case value_t::number_unsigned:
      append_integer(value.template get<std::uint64_t>(), out);
      return;
    case value_t::number_float:
      append_float(value.template get<double>(), out);
      return;
    case value_t::null:
    case value_t::discarded:
      out += "null";
      return;
    case value_t::binary:
      break;
  }
  fatal("binary values have no JSON text");
}

template <class J>
std::string text_of(const J& value, int indent) {
  std::string out;
  append_value(value, indent, 0, out);
  return out;
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; the rest says it all.
std::string without_prefix(std::string_view message) {
  const auto end = message.find("] ");
  return std::string(end == std::string_view::npos ? message : message.substr(end + 2));
}

}  // namespace

std::string compact_text(const OrderedJson& value) { return text_of(value, 0); }
std::string compact_text(const Json& value) { return text_of(value, 0); }
std::string pretty_text(const Json& value) { return text_of(value, 2); }

Read<Json> parse_json_text(std::string_view text, DuplicateKeys duplicates) {
  if (text.starts_with("\xEF\xBB\xBF")) return unexpected(std::string("a byte-order mark precedes the JSON value"));

  // The parser keeps the last of two equal keys; the callback sees every key as it comes.
  std::vector<std::set<std::string, std::less<>>> open_objects;
  std::optional<std::string> duplicate;
  const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    Json value = duplicates == DuplicateKeys::Reject ? Json::parse(text, watch) : Json::parse(text);
    if (duplicate) return unexpected("duplicate member `" + *duplicate + "`");
    return value;
  } catch (const Json::exception& e) {
    return unexpected(without_prefix(e.what()));
  }
}

}  // namespace tarnix::state
