#include "state/json_text.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <vector>

namespace tarnix::state {
namespace {

using nlohmann::detail::value_t;

// The shortest digits that read back to `x`, laid out without an exponent: 1e16 is
// 10000000000000000.0 and 1e-05 is 0.00001.
void append_float(double x, std::string& out) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  // "-d.ddde+XX": the shortest round-trip digits and the place of the decimal point.
  char buffer[32];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific).ptr;
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits(text.substr(0, 1));
  if (e > 1) digits += text.substr(2, e - 2);
  int exponent = 0;
  const std::string_view power = text.substr(e + (text[e + 1] == '+' ? 2 : 1));
  std::from_chars(power.data(), power.data() + power.size(), exponent);

  const int point = exponent + 1;  // digits before the decimal point
  const auto count = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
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

// nlohmann's messages start with "[json.exception.parse_error.101] " and quote the token
// last read, which can be the whole rest of the text; the line and column say where it went
// wrong, so both are dropped.
std::string parse_error_text(std::string_view message) {
  if (const auto end = message.find("] "); end != std::string_view::npos) {
    message.remove_prefix(end + 2);
  }
  const auto token = message.find("; last read: '");
  if (token == std::string_view::npos) return std::string(message);
  std::string text(message.substr(0, token));
  if (const auto expected = message.rfind("'; expected ");
      expected != std::string_view::npos && expected > token) {
    text += message.substr(expected + 1);
  }
  return text;
}

}  // namespace

std::string compact_text(const OrderedJson& value) { return text_of(value, 0); }
std::string compact_text(const Json& value) { return text_of(value, 0); }
std::string pretty_text(const Json& value) { return text_of(value, 2); }

Read<Json> parse_json_text(std::string_view text, DuplicateKeys duplicates) {
  if (text.starts_with("\xEF\xBB\xBF")) return unexpected(std::string("a byte-order mark precedes the JSON value"));
  // The parser takes a NUL byte for the end of its input, as in a C string, and would accept
  // "[]\0junk". No JSON text holds one: it is neither white space nor allowed unescaped in a
  // string, so wherever it stands the text is malformed.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return unexpected("a NUL byte at offset " + std::to_string(nul));
  }

  // The callback sees every array and object as it opens, at its depth, before anything of
  // it is built: a value opened too deep is discarded, so its content is only scanned (the
  // parser keeps its own stack on the heap), and the text is rejected at the end. The parser
  // keeps the last of two equal keys; the callback sees every key as it comes.
  bool too_deep = false;
  std::vector<std::set<std::string, std::less<>>> open_objects;
  std::optional<std::string> duplicate;
  const bool reject_duplicates = duplicates == DuplicateKeys::Reject;
  const Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (too_deep) return false;  // the text is rejected: nothing more needs building
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        if (depth >= kMaxJsonNesting) {
          too_deep = true;
          return false;
        }
        if (event == Json::parse_event_t::object_start && reject_duplicates) {
          open_objects.emplace_back();
        }
        break;
      case Json::parse_event_t::object_end:
        if (reject_duplicates) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (reject_duplicates && !open_objects.back().insert(parsed.get<std::string>()).second &&
            !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text, watch);
    if (too_deep) {
      return unexpected("arrays and objects nest deeper than " + std::to_string(kMaxJsonNesting) +
                        " levels");
    }
    if (duplicate) return unexpected("duplicate member " + quoted_excerpt(*duplicate));
    return value;
  } catch (const Json::exception& e) {
    return unexpected(parse_error_text(e.what()));
  }
}

std::string quoted_excerpt(std::string_view text) {
  if (text.size() <= kExcerptBytes) return compact_text(Json(text));
  std::size_t cut = kExcerptBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // mid-character
  return compact_text(Json(std::string(text.substr(0, cut)) + "\u2026"));
}

}  // namespace tarnix::state
