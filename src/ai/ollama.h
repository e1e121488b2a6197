#pragma once

// Ollama: the local server's generate API. No credentials.

#include <string_view>

#include "ai/ai_error.h"
#include "http/client.h"
#include "ai/providers.h"

namespace tarnix::ai::ollama {

inline constexpr std::string_view kApi = "Ollama";

http::Request generate_request(const OllamaClient& client, std::string_view system_prompt,
                               std::string_view user_text, std::string_view model);
AiResult parse_ollama_response(std::string_view body);

}  // namespace tarnix::ai::ollama
