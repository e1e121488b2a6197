/*
 * Implements the shared value readers and RecordReader. Each value reader checks the JSON type
 * before anything else, and its message names the kind of value found through describe, showing
 * text only as a short quoted excerpt. enum_index turns a name, given as a string or as a
 * one-member object whose value is null, into its position in a names list. RecordReader checks a
 * record's shape once when it is built, then next() hands out members one at a time, by key or by
 * position, and keeps only the first error, which finish() returns.
 */
#include "state/record_reader.h"

#include <limits>

#include "state/json_text.h"

namespace tarnix::state::reading {
namespace {

// Joins the names quoted and comma-separated, e.g. {"a", "b"} gives "a", "b" with each name in
// double quotes; an empty span gives an empty string.
std::string expected_names(std::span<const std::string_view> names) {
  std::string list;
  for (const auto name : names) {
    if (!list.empty()) list += ", ";
    list += '"' + std::string(name) + '"';  // names need no escaping
  }
  return list;
}

// What a value that is no enumeration name is, without writing the value out.
std::string describe_non_name(const Json& value) {
  // Only objects get more detail: a one-member object names its key and the kind of its value,
  // e.g. {"x": 1} gives: an object whose member "x" is an integer.
  if (!value.is_object()) return describe(value);
  if (value.size() != 1) return "an object with " + std::to_string(value.size()) + " members";
  return "an object whose member " + quoted_excerpt(value.begin().key()) + " is " +
         describe(value.begin().value());
}

Read<std::int64_t> integer_in(const Json& value, std::int64_t low, std::int64_t high) {
  if (!value.is_number_integer()) {
    return unexpected("expected an integer from " + std::to_string(low) + " to " +
                      std::to_string(high) + ", found " + describe(value));
  }
  // An unsigned value is compared as uint64_t so that one above the int64 maximum cannot wrap to a
  // negative number and pass; it is never below low, which is at most zero at both callers, and
  // high is never negative, so the cast of high is exact.
  const bool fits = value.is_number_unsigned()
                        ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(high)
                        : value.get<std::int64_t>() >= low && value.get<std::int64_t>() <= high;
  // E.g. 4294967296 read as uint32 gives "4294967296 is out of range 0..4294967295"; a fractional
  // number such as 1.0 already failed the integer check above.
  if (!fits) {
    return unexpected(value.dump() + " is out of range " + std::to_string(low) + ".." +
                      std::to_string(high));
  }
  // The value is known to lie within low..high, so this conversion is exact.
  return value.get<std::int64_t>();
}

}  // namespace

// Both integer kinds read the same in messages, so a message never depends on how the parser
// stored a number.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a fractional number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "an unknown value";
  }
}

Read<bool> boolean(const Json& value) {
  // No coercion: the string "true" or the number 1 is rejected.
  if (!value.is_boolean()) return unexpected("expected true or false, found " + describe(value));
  return value.get<bool>();
}

Read<std::string> text(const Json& value) {
  if (!value.is_string()) return unexpected("expected a string, found " + describe(value));
  return value.get<std::string>();
}

Read<std::uint32_t> uint32(const Json& value) {
  auto integer = integer_in(value, 0, std::numeric_limits<std::uint32_t>::max());
  // The range message passes through unchanged, e.g. -1 gives "-1 is out of range 0..4294967295".
  if (!integer) return unexpected(std::move(integer).error());
  return static_cast<std::uint32_t>(*integer);
}

Read<std::int32_t> int32(const Json& value) {
  auto integer = integer_in(value, std::numeric_limits<std::int32_t>::min(),
                            std::numeric_limits<std::int32_t>::max());
  if (!integer) return unexpected(std::move(integer).error());
  return static_cast<std::int32_t>(*integer);
}

Read<double> number(const Json& value) {
  if (!value.is_number()) return unexpected("expected a number, found " + describe(value));
  // Integers of either kind are accepted too and converted to double.
  return value.get<double>();
}

Read<Uuid> uuid(const Json& value) {
  if (!value.is_string()) return unexpected("expected a UUID string, found " + describe(value));
  // Any layout Uuid::parse accepts is taken, so a braced or upper-case id read here is written
  // back by to_string as 36 lower-case characters.
  auto id = Uuid::parse(value.get_ref<const std::string&>());
  if (!id) return unexpected("not a UUID: " + quoted_excerpt(value.get_ref<const std::string&>()));
  return *id;
}

Read<Timestamp> timestamp(const Json& value) {
  if (!value.is_string()) {
    return unexpected("expected an RFC 3339 date-time string, found " + describe(value));
  }
  const auto& text = value.get_ref<const std::string&>();
  auto instant = parse_timestamp(text);
  if (!instant) {
    return unexpected("not an RFC 3339 date-time of the years 0000 to 9999: " +
                      quoted_excerpt(text));
  }
  return *instant;
}

Read<std::size_t> enum_index(const Json& value, std::string_view what,
                             std::span<const std::string_view> names) {
  // Linear search; a name's position in the list is the value returned, so enumeration<E> relies
  // on the names being listed in declaration order.
  const auto index_of = [&](std::string_view name) -> Read<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return unexpected("unknown " + std::string(what) + " " + quoted_excerpt(name) +
                      ", expected one of " + expected_names(names));
  };
  if (value.is_string()) return index_of(value.get_ref<const std::string&>());
  // The object form needs exactly one member whose value is null; {"text": 1} or a two-member
  // object falls through to the error below.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return index_of(value.begin().key());
  }
  return unexpected("expected a " + std::string(what) +
                    " name or an object {\"name\": null}, found " + describe_non_name(value));
}

RecordReader::RecordReader(const Json& value, std::string_view record, std::size_t member_count)
    : value_(value), record_(record), member_count_(member_count) {
  // Shape faults are found once, here; an array shorter than member_count is no error yet, because
  // a defaulted member may be missing from its end, so next() decides member by member.
  if (!value.is_object() && !value.is_array()) {
    error_ = std::string(record) + ": expected an object or an array, found " + describe(value);
  } else if (value.is_array() && value.size() > member_count) {
    error_ = std::string(record) + ": the array form has " + std::to_string(value.size()) +
             " members, expected " + std::to_string(member_count);
  }
}

const Json* RecordReader::next(std::string_view key, Presence presence) {
  // The count advances even after an error, so finish() can still check that every member was
  // asked for exactly once.
  const std::size_t index = members_seen_++;
  if (error_) return nullptr;

  const Json* member = nullptr;
  if (value_.is_object()) {
    const auto found = value_.find(key);
    // Lookup by key, so in the object form member order does not matter and unknown keys are never
    // looked at.
    if (found != value_.end()) member = &*found;
  } else if (index < value_.size()) {
    member = &value_[index];
  }

  if (member == nullptr) {
    // In the array form an optional member may not be left out, only written as null; only a
    // defaulted one may be missing from the end. E.g. a 13-element prompt array fails at its 14th
    // member, pasteLineByLine, with "the array form has 13 members, expected 14".
    if (presence == Presence::Required || (presence == Presence::Optional && value_.is_array())) {
      error_ = std::string(record_) +
               (value_.is_object() ? ": missing member `" + std::string(key) + "`"
                                   : ": the array form has " + std::to_string(value_.size()) +
                                         " members, expected " + std::to_string(member_count_));
    }
    return nullptr;
  }
  // A null optional member is absent; a null required or defaulted member goes to its reader,
  // which decides, e.g. boolean rejects it.
  if (presence == Presence::Optional && member->is_null()) return nullptr;
  return member;
}

void RecordReader::fail(std::string_view key, const std::string& what) {
  // This overwrites error_, but take() only runs after next() returned a member, and next()
  // returns nullptr once an error is held, so the first error is the one kept.
  error_ = std::string(record_) + ": member `" + std::string(key) + "`: " + what;
}

}  // namespace tarnix::state::reading
