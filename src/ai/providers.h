#pragma once

// The provider set every AI request works on: the Ollama client and a client for each hosted
// vendor whose key was found, all over one shared HTTP client. The set is a value: a copy
// shares the HTTP client and its connections, and a rebuild never disturbs a copy in use.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.h"

namespace tarnix::ai {

// Where the hosted vendors are reached, in the form each vendor's own client library takes
// it: OpenAI's address up to and including "/v1", Anthropic's and Gemini's before it. The
// public hosts unless a test or a gateway points them elsewhere. Never ends in a slash.
struct ApiBases {
  std::string openai = "https://api.openai.com/v1";
  std::string anthropic = "https://api.anthropic.com";
  std::string gemini = "https://generativelanguage.googleapis.com";

  // The public hosts, each replaced by its variable (OPENAI_BASE_URL, ANTHROPIC_BASE_URL,
  // GEMINI_BASE_URL) where that holds an absolute http or https address with no query or
  // fragment. Read once, where the program builds its state: never per request.
  static ApiBases from_environment();
};

struct OllamaClient {
  std::string base_url;  // the setting as given: not trimmed, not checked
  std::shared_ptr<http::Client> client;
};

struct ApiClient {
  std::string api_key;  // never empty
  std::string base_url;
  std::shared_ptr<http::Client> client;
};

struct AiProviders {
  OllamaClient ollama;
  std::optional<ApiClient> openai;
  std::optional<ApiClient> anthropic;
  std::optional<ApiClient> gemini;

  // A new HTTP client, and the keys looked up now ("openai", "anthropic", "gemini").
  static AiProviders create(std::string ollama_base_url, const ApiBases& bases = {});
};

// The key for "openai", "anthropic" or "gemini": a non-empty environment variable first, then
// the entry in credentials.json. None when neither has one.
std::optional<std::string> resolve_api_key(std::string_view name);

}  // namespace tarnix::ai
