#include "ai/ollama.h"

#include "ai/wire_json.h"

namespace tarnix::ai::ollama {

http::Request generate_request(const OllamaClient& client, std::string_view system_prompt,
                               std::string_view user_text, std::string_view model) {
  const WireJson body = {
      {"model", model},
      {"prompt", user_text},
      {"stream", false},
      {"system", system_prompt},
  };
  // The base address is used as given: a trailing slash makes a doubled one.
  return {client.base_url + "/api/generate", {{"Content-Type", "application/json"}},
          compact_json(body)};
}

AiResult parse_ollama_response(std::string_view body) { return reply_at(body, {"response"}); }

}  // namespace tarnix::ai::ollama
