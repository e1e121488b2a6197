/*
 * Builds a one-turn messages request with a system prompt and a limit of 4096 output tokens. The
 * reply is read from the text of the first content block.
 */
#include "ai/anthropic.h"

#include "ai/wire_json.h"

namespace tarnix::ai::anthropic {

http::Request messages_request(const ApiClient& client, std::string_view system_prompt,
                               std::string_view user_text, std::string_view model) {
  const WireJson body = {
      {"max_tokens", 4096},
      {"messages", {{{"content", user_text}, {"role", "user"}}}},
      {"model", model},
      {"system", system_prompt},
  };
  return {client.base_url + "/v1/messages",
          {{"x-api-key", client.api_key},
           {"anthropic-version", "2023-06-01"},
           {"Content-Type", "application/json"}},
          compact_json(body)};
}

AiResult parse_anthropic_response(std::string_view body) {
  // The path walks content, then its first element, then that element's text.
  return reply_at(body, {"content", kFirst, "text"});
}

}  // namespace tarnix::ai::anthropic
