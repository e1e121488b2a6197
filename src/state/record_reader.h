#pragma once

// The reading rules that every record follows, written once:
// - a record is a JSON object: members in any order, unknown keys skipped, a missing
//   required member an error, an optional member that is missing or null absent;
// - or a JSON array of all its members in declaration order, null for an absent optional;
// - an enumeration is one of its names, or an object {"name": null};
// - texts, bools and integers must have their own JSON type, integers within their range.
// Duplicate keys are caught earlier, by the parser of a file's text (parse_file_text).
// Every reader says what is wrong, naming the member and the record it belongs to.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/enum_names.h"
#include "state/json_text.h"
#include "state/records.h"

namespace tarnix::state::reading {

// "a string", "null", "an object", ...
std::string describe(const Json&);

Read<bool> boolean(const Json&);
Read<std::string> text(const Json&);
Read<std::uint32_t> uint32(const Json&);
Read<std::int32_t> int32(const Json&);
Read<double> number(const Json&);  // any JSON number
Read<Uuid> uuid(const Json&);
Read<Timestamp> timestamp(const Json&);

Read<std::size_t> enum_index(const Json&, std::string_view what,
                             std::span<const std::string_view> names);

template <class E>
Read<E> enumeration(const Json& value) {
  auto index = enum_index(value, EnumNames<E>::what, EnumNames<E>::names);
  if (!index) return unexpected(std::move(index).error());
  return static_cast<E>(*index);
}

// A JSON array of elements; one bad element fails the whole list.
template <class F>
auto list(const Json& value, std::string_view what, F read_element)
    -> Read<std::vector<std::decay_t<decltype(*read_element(value))>>> {
  std::vector<std::decay_t<decltype(*read_element(value))>> elements;
  if (!value.is_array()) {
    return unexpected("expected an array of " + std::string(what) + ", found " + describe(value));
  }
  elements.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto element = read_element(value[i]);
    if (!element) return unexpected("element " + std::to_string(i) + ": " + element.error());
    elements.push_back(std::move(*element));
  }
  return elements;
}

// A whole file's text read by a reader of values.
template <class F>
auto from_text(std::string_view text, F read) -> decltype(read(std::declval<const Json&>())) {
  auto value = parse_file_text(text);
  if (!value) return unexpected(std::move(value).error());
  const TreeRelease release(*value);
  return read(*value);
}

// Reads one record. Call the member functions once per member, in declaration order (the
// order of the array form), then finish(). After the first error the rest do nothing.
class RecordReader {
 public:
  RecordReader(const Json& value, std::string_view record, std::size_t member_count);

  template <class T, class F>
  void required(std::string_view key, T& out, F read) {
    if (const Json* value = next(key, Presence::Required)) take(key, *value, out, read);
  }

  // Missing or null: absent.
  template <class T, class F>
  void optional(std::string_view key, std::optional<T>& out, F read) {
    if (const Json* value = next(key, Presence::Optional)) take(key, *value, out, read);
  }

  // Like optional, but a value that `read` rejects is absent too, never an error.
  template <class T, class F>
  void lenient(std::string_view key, std::optional<T>& out, F read) {
    if (const Json* value = next(key, Presence::Optional)) {
      if (auto read_value = read(*value)) out = std::move(*read_value);
    }
  }

  // Missing (also from the end of the array form): `out` keeps its default. A null is read
  // like any other value.
  template <class T, class F>
  void defaulted(std::string_view key, T& out, F read) {
    if (const Json* value = next(key, Presence::Defaulted)) take(key, *value, out, read);
  }

  template <class T>
  Read<T> finish(T record) {
    TARNIX_CHECK(members_seen_ == member_count_);
    if (error_) return unexpected(std::move(*error_));
    return record;
  }

 private:
  enum class Presence { Required, Optional, Defaulted };

  const Json* next(std::string_view key, Presence presence);
  void fail(std::string_view key, const std::string& what);

  template <class T, class F>
  void take(std::string_view key, const Json& value, T& out, F read) {
    auto read_value = read(value);
    if (read_value) {
      out = std::move(*read_value);
    } else {
      fail(key, read_value.error());
    }
  }

  const Json& value_;
  std::string_view record_;
  std::size_t member_count_;
  std::size_t members_seen_ = 0;
  std::optional<std::string> error_;
};

}  // namespace tarnix::state::reading
