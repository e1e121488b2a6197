#pragma once

// JSON as the vendors' APIs exchange it: request bodies written compactly with members in
// byte order, and reply texts found by a path into the reply.

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "ai/ai_error.h"

namespace tarnix::ai {

using WireJson = nlohmann::json;  // objects keep their members in byte order

// Compact UTF-8; only the quotation mark, the reverse solidus and control characters are
// escaped. Bytes that are not UTF-8 are sent as U+FFFD.
std::string compact_json(const WireJson& body);

struct FirstElement {};
inline constexpr FirstElement kFirst{};

// A member of an object, or the first element of a non-empty array.
using PathStep = std::variant<std::string_view, FirstElement>;

// The string at `path` in the JSON body, without white space at either end; InvalidResponse
// when the body is not JSON (by the rules of state::parse_json_text: whole body, bounded
// nesting) or the path does not lead to a string.
AiResult reply_at(std::string_view body, std::initializer_list<PathStep> path);

}  // namespace tarnix::ai
