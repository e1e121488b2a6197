/*
 * Writes request bodies as compact JSON and finds reply strings by walking a path of member names
 * and first elements.
 */
#include "ai/wire_json.h"

#include "base/utf8.h"
#include "state/json_text.h"

namespace tarnix::ai {

std::string compact_json(const WireJson& body) {
  // Indent -1 gives no line breaks; false keeps non-ASCII unescaped; replace turns invalid UTF-8
  // into U+FFFD instead of throwing.
  return body.dump(-1, ' ', false, WireJson::error_handler_t::replace);
}

AiResult reply_at(std::string_view body, std::initializer_list<PathStep> path) {
  const auto root = state::parse_json_text(body, state::DuplicateKeys::LastWins);
  if (!root) return unexpected(AiError::invalid_response());
  const WireJson* at = &*root;
  // Example: the path choices, first, message, content on {"choices":[{"message":{"content":" hi
  // "}}]} yields "hi".
  for (const PathStep& step : path) {
    if (const auto* member = std::get_if<std::string_view>(&step)) {
      if (!at->is_object()) return unexpected(AiError::invalid_response());
      const auto found = at->find(*member);
      if (found == at->end()) return unexpected(AiError::invalid_response());
      at = &*found;
    } else {
      if (!at->is_array() || at->empty()) return unexpected(AiError::invalid_response());
      at = &at->front();
    }
  }
  if (!at->is_string()) return unexpected(AiError::invalid_response());
  return std::string(trim_unicode_whitespace(at->get_ref<const std::string&>()));
}

}  // namespace tarnix::ai
