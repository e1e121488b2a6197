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

// One pass over a text that builds nothing: it stops at the first syntax error and at the
// first array or object opened deeper than kMaxJsonNesting, and notes the first key that an
// object repeats. Memory stays within the nesting bound (plus the keys of the open objects),
// and the time is linear in the text.
class TextCheck final : public nlohmann::json_sax<Json> {
 public:
  explicit TextCheck(bool reject_duplicates) : reject_duplicates_(reject_duplicates) {}

  // What is wrong: a syntax error, else too deep or too many values, else a repeated key.
  std::string failure() const {
    if (syntax_) return *syntax_;
    if (too_deep_) {
      return "arrays and objects nest deeper than " + std::to_string(kMaxJsonNesting) + " levels";
    }
    if (too_many_) return "more than " + std::to_string(kMaxJsonValues) + " values";
    return "duplicate member " + quoted_excerpt(duplicate_.value_or(""));
  }

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }

  bool start_object(std::size_t) override {
    if (!open()) return false;
    if (reject_duplicates_) {
      if (objects_.size() < open_objects_ + 1) objects_.emplace_back();
      objects_[open_objects_++].clear();
    }
    return true;
  }
  bool key(string_t& name) override {
    if (reject_duplicates_ && !objects_[open_objects_ - 1].add(name) && !duplicate_) duplicate_ = name;
    return true;
  }
  bool end_object() override {
    if (reject_duplicates_) --open_objects_;
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override {
    --depth_;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    syntax_ = parse_error_text(e.what());
    return false;
  }

  // sax_parse answers true for a well-formed text; a repeated key is found only at the end.
  bool passed() const { return !duplicate_; }

 private:
  bool value() {
    if (++values_ > kMaxJsonValues) {
      too_many_ = true;
      return false;
    }
    return true;
  }
  bool open() {
    if (!value()) return false;
    if (++depth_ > kMaxJsonNesting) {
      too_deep_ = true;
      return false;
    }
    return true;
  }

  // The keys of one open object. Most objects have a few: those are compared one by one, in
  // storage that the next object at this depth reuses; a large one moves to a set.
  class Keys {
   public:
    void clear() {
      used_ = 0;
      many_.clear();
    }
    bool add(const std::string& name) {
      if (!many_.empty()) return many_.insert(name).second;
      for (std::size_t i = 0; i < used_; ++i) {
        if (few_[i] == name) return false;
      }
      if (used_ == kFew) {
        many_.insert(few_.begin(), few_.begin() + static_cast<std::ptrdiff_t>(used_));
        return many_.insert(name).second;
      }
      if (few_.size() == used_) few_.emplace_back();
      few_[used_++] = name;
      return true;
    }

   private:
    static constexpr std::size_t kFew = 16;
    std::vector<std::string> few_;
    std::size_t used_ = 0;
    std::set<std::string, std::less<>> many_;
  };

  const bool reject_duplicates_;
  int depth_ = 0;
  bool too_deep_ = false;
  std::size_t values_ = 0;
  bool too_many_ = false;
  std::optional<std::string> syntax_;
  std::optional<std::string> duplicate_;
  std::vector<Keys> objects_;  // one per depth that has held an object
  std::size_t open_objects_ = 0;
};

}  // namespace

std::string compact_text(const OrderedJson& value) { return text_of(value, 0); }
std::string compact_text(const Json& value) { return text_of(value, 0); }
std::string pretty_text(const Json& value) { return text_of(value, 2); }

namespace {

// What is wrong with the text, found without building anything.
std::optional<std::string> text_fault(std::string_view text, DuplicateKeys duplicates) {
  if (text.starts_with("\xEF\xBB\xBF")) return "a byte-order mark precedes the JSON value";
  // The parser takes a NUL byte for the end of its input, as in a C string, and would accept
  // "[]\0junk". No JSON text holds one: it is neither white space nor allowed unescaped in a
  // string, so wherever it stands the text is malformed.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return "a NUL byte at offset " + std::to_string(nul);
  }
  TextCheck check(duplicates == DuplicateKeys::Reject);
  if (!Json::sax_parse(text, &check) || !check.passed()) return check.failure();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_json_elements(std::string_view text, DuplicateKeys duplicates,
                                              const ElementReader& element) {
  if (auto fault = text_fault(text, duplicates)) return fault;
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '[') return "expected an array";
  std::optional<std::string> failure;
  std::size_t index = 0;
  // Depth 1 is an element of the top array: read, then dropped from the tree.
  const Json::parser_callback_t take = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    if (depth != 1 ||
        !(event == Event::object_end || event == Event::array_end || event == Event::value)) {
      return true;
    }
    if (!failure) {
      if (auto wrong = element(parsed))
        failure = "element " + std::to_string(index) + ": " + *wrong;
    }
    ++index;
    release_tree(parsed);
    return false;
  };
  Json tree;
  nlohmann::detail::json_sax_dom_callback_parser<Json> build(tree, take,
                                                             /*allow_exceptions=*/false);
  try {
    Json::sax_parse(text, &build);
  } catch (...) {  // out of memory
    release_tree(tree);
    throw;
  }
  release_tree(tree);
  return failure;
}

Read<Json> parse_json_text(std::string_view text, DuplicateKeys duplicates) {
  // Checked first, building nothing; only a text that passes is parsed into a tree.
  if (auto fault = text_fault(text, duplicates)) return unexpected(std::move(*fault));
  Json tree;
  nlohmann::detail::json_sax_dom_parser<Json> build(tree, /*allow_exceptions=*/false);
  try {
    Json::sax_parse(text, &build);
  } catch (...) {  // out of memory
    release_tree(tree);
    throw;
  }
  if (tree.is_discarded()) return unexpected(std::string("parse error"));  // the check passed it
  return tree;
}

std::size_t count_values(const Json& tree) {
  std::size_t count = 1;
  if (tree.is_structured()) {
    for (const auto& element : tree) count += count_values(element);
  }
  return count;
}

void release_tree(Json& tree) noexcept {
  if (tree.is_array()) {
    auto& elements = tree.get_ref<Json::array_t&>();
    for (auto& element : elements) release_tree(element);
    elements.clear();
  } else if (tree.is_object()) {
    auto& members = tree.get_ref<Json::object_t&>();
    for (auto& member : members) release_tree(member.second);
    members.clear();
  }
}

std::string quoted_excerpt(std::string_view text) {
  if (text.size() <= kExcerptBytes) return compact_text(Json(text));
  std::size_t cut = kExcerptBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // mid-character
  return compact_text(Json(std::string(text.substr(0, cut)) + "\u2026"));
}

}  // namespace tarnix::state
