#pragma once

// Google Gemini: generateContent. The key travels in the x-goog-api-key header, never in the
// address, which proxies and servers log.

#include <string_view>

#include "ai/ai_error.h"
#include "http/client.h"
#include "ai/providers.h"

namespace tarnix::ai::gemini {

inline constexpr std::string_view kApi = "Gemini";

http::Request generate_request(const ApiClient& client, std::string_view system_prompt,
                               std::string_view user_text, std::string_view model);
AiResult parse_gemini_response(std::string_view body);

}  // namespace tarnix::ai::gemini
