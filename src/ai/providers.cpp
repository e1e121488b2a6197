/*
 * Creates one HTTP client and hands it to every client in the set, so all vendors share its
 * connections.
 */
#include "ai/providers.h"

namespace tarnix::ai {

AiProviders AiProviders::create(std::string ollama_base_url, const ApiBases& bases) {
  auto client = http::Client::create();
  AiProviders set{{std::move(ollama_base_url), client}, {}, {}, {}};
  // A vendor whose key is not found stays empty in the set, and its client is never built.
  auto hosted = [&](std::string_view name, const std::string& base) -> std::optional<ApiClient> {
    std::optional<std::string> key = resolve_api_key(name);
    if (!key) return std::nullopt;
    return ApiClient{std::move(*key), base, client};
  };
  set.openai = hosted("openai", bases.openai);
  set.anthropic = hosted("anthropic", bases.anthropic);
  set.gemini = hosted("gemini", bases.gemini);
  return set;
}

}  // namespace tarnix::ai
