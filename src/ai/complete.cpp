/*
 * Sends one chat completion to the chosen provider. chat_exchange packs the vendor's client, its
 * request, an API label and its reply parser into an Exchange, and complete runs that exchange on
 * the runtime. A provider with no configured entry ends at once with the missing-key error, and no
 * request is sent. Ollama has no optional entry, so it always gets an exchange.
 */
#include "ai/complete.h"

#include <optional>

#include "ai/anthropic.h"
#include "ai/exchange.h"
#include "ai/gemini.h"
#include "ai/ollama.h"
#include "ai/openai.h"

namespace tarnix::ai {
namespace {

using state::Provider;

// The vendor's request, or none when its key is missing.
std::optional<Exchange> chat_exchange(const std::string& system_prompt,
                                      const std::string& user_text, const std::string& model,
                                      const AiProviders& providers, Provider provider) {
  // The switch returns for each Provider value; the return after it covers a value outside the
  // enum.
  switch (provider) {
    case Provider::OpenAi:
      if (!providers.openai) return std::nullopt;
      return Exchange{providers.openai->client,
                      openai::chat_request(*providers.openai, system_prompt, user_text, model),
                      openai::kChatApi, &openai::parse_openai_response};
    case Provider::Anthropic:
      if (!providers.anthropic) return std::nullopt;
      return Exchange{
          providers.anthropic->client,
          anthropic::messages_request(*providers.anthropic, system_prompt, user_text, model),
          anthropic::kApi, &anthropic::parse_anthropic_response};
    case Provider::Google:
      if (!providers.gemini) return std::nullopt;
      return Exchange{providers.gemini->client,
                      gemini::generate_request(*providers.gemini, system_prompt, user_text, model),
                      gemini::kApi, &gemini::parse_gemini_response};
    case Provider::Ollama:
      return Exchange{providers.ollama.client,
                      ollama::generate_request(providers.ollama, system_prompt, user_text, model),
                      ollama::kApi, &ollama::parse_ollama_response};
  }
  return std::nullopt;
}

}  // namespace

runtime::Task<AiResult> complete(runtime::Runtime& rt, std::string system_prompt,
                                 std::string user_text, std::string model,
                                 const AiProviders& providers, state::Provider provider) {
  std::optional<Exchange> exchange =
      chat_exchange(system_prompt, user_text, model, providers, provider);
  // The caller sees the missing-key text, "No API key configured", without any request having been
  // made.
  if (!exchange) co_return unexpected(AiError::missing_key());
  co_return co_await run_exchange(rt, std::move(*exchange));
}

}  // namespace tarnix::ai
