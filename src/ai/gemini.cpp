/*
 * Builds a Gemini generateContent request from a system prompt, user text and model, and takes the
 * reply text from its answer body.
 */
#include "ai/gemini.h"

#include "ai/wire_json.h"

namespace tarnix::ai::gemini {

http::Request generate_request(const ApiClient& client, std::string_view system_prompt,
                               std::string_view user_text, std::string_view model) {
  const WireJson body = {
      {"contents", {{{"parts", {{{"text", user_text}}}}}}},
      {"system_instruction", {{"parts", {{{"text", system_prompt}}}}}},
  };
  // With model "m" the address ends "/v1beta/models/m:generateContent", the model inserted as
  // given.
  std::string url = client.base_url + "/v1beta/models/";
  url += model;
  url += ":generateContent";
  return {std::move(url),
          {{"x-goog-api-key", client.api_key}, {"Content-Type", "application/json"}},
          compact_json(body)};
}

AiResult parse_gemini_response(std::string_view body) {
  // The reply is the text of the first part of the first candidate's content.
  return reply_at(body, {"candidates", kFirst, "content", "parts", kFirst, "text"});
}

}  // namespace tarnix::ai::gemini
