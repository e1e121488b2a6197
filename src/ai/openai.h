#pragma once

// OpenAI: chat completions and Whisper transcription.

#include <string_view>

#include "ai/ai_error.h"
#include "http/client.h"
#include "ai/providers.h"

namespace tarnix::ai::openai {

inline constexpr std::string_view kChatApi = "OpenAI";
inline constexpr std::string_view kWhisperApi = "Whisper";

http::Request chat_request(const ApiClient& client, std::string_view system_prompt,
                           std::string_view user_text, std::string_view model);
AiResult parse_openai_response(std::string_view body);

// The recording goes as the form's "file" part under the given name and content type.
http::Request transcription_request(const ApiClient& client, http::Bytes recording,
                                    std::string_view file_name, std::string_view content_type);
AiResult parse_transcription_response(std::string_view body);

}  // namespace tarnix::ai::openai
