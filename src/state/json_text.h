#pragma once

// JSON text in and out. Two layouts are written: compact (what the pages receive) and
// pretty with a two-space indent (the state files). Numbers follow one rule in both:
// integers in decimal, floats in their shortest round-trip form with ".0" when whole,
// non-finite floats as null. Text is UTF-8; bytes that are not are written as U+FFFD.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "state/records.h"

namespace tarnix::state {

using OrderedJson = nlohmann::ordered_json;  // page form: keys in insertion order

std::string compact_text(const OrderedJson&);
std::string compact_text(const Json&);
std::string pretty_text(const Json&);

enum class DuplicateKeys { Reject, LastWins };

// Parses a whole text: only white space may surround the value, and no byte-order mark
// may lead it.
Read<Json> parse_json_text(std::string_view text, DuplicateKeys duplicates);

}  // namespace tarnix::state
