/*
 * Builds the HTTP requests for OpenAI's chat completions and transcription endpoints and reads the
 * reply text out of their JSON answers. Both requests carry the client's key as a bearer token and
 * go to a path under its base address.
 */
#include "ai/openai.h"

#include "ai/wire_json.h"

namespace tarnix::ai::openai {
namespace {

http::Header authorization(const ApiClient& client) {
  return {"Authorization", "Bearer " + client.api_key};
}

http::Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

http::Request chat_request(const ApiClient& client, std::string_view system_prompt,
                           std::string_view user_text, std::string_view model) {
  const WireJson body = {
      {"messages",
       {{{"content", system_prompt}, {"role", "system"}},
        {{"content", user_text}, {"role", "user"}}}},
      {"model", model},
  };
  // The base address already ends in "/v1", so only the endpoint is appended.
  return {client.base_url + "/chat/completions",
          {authorization(client), {"Content-Type", "application/json"}},
          compact_json(body)};
}

AiResult parse_openai_response(std::string_view body) {
  // Only the first choice is read; an empty choices array fails as InvalidResponse.
  return reply_at(body, {"choices", kFirst, "message", "content"});
}

http::Request transcription_request(const ApiClient& client, http::Bytes recording,
                                    std::string_view file_name, std::string_view content_type) {
  http::Form form;
  // The model goes as a plain field, without a file name or content type.
  form.push_back({"model", bytes_of("whisper-1"), std::nullopt, std::nullopt});
  form.push_back({"file", std::move(recording), std::string(file_name), std::string(content_type)});
  return {client.base_url + "/audio/transcriptions", {authorization(client)}, std::move(form)};
}

AiResult parse_transcription_response(std::string_view body) { return reply_at(body, {"text"}); }

}  // namespace tarnix::ai::openai
