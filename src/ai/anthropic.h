/*
 * Declares the request builder and reply parser that complete pairs for the Anthropic provider,
 * with kApi as the exchange's label.
 */
#pragma once

// Anthropic: the messages API.

#include <string_view>

#include "ai/ai_error.h"
#include "http/client.h"
#include "ai/providers.h"

namespace tarnix::ai::anthropic {

inline constexpr std::string_view kApi = "Anthropic";

http::Request messages_request(const ApiClient& client, std::string_view system_prompt,
                               std::string_view user_text, std::string_view model);
AiResult parse_anthropic_response(std::string_view body);

}  // namespace tarnix::ai::anthropic
