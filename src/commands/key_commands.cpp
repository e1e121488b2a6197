#include <optional>
#include <string>

#include "ai/complete.h"
#include "ai/providers.h"
#include "app_state/app_state.h"
#include "commands/handlers.h"
#include "storage/credentials.h"

namespace tarnix::commands {
namespace {

// The name a provider's key is stored and looked up under; the local server takes none.
std::optional<std::string> credential_name(state::Provider provider) {
  switch (provider) {
    case state::Provider::OpenAi:
      return "openai";
    case state::Provider::Anthropic:
      return "anthropic";
    case state::Provider::Google:
      return "gemini";
    case state::Provider::Ollama:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> key_of(state::Provider provider) {
  const auto name = credential_name(provider);
  if (!name) return std::nullopt;
  return ai::resolve_api_key(*name);
}

// The step that failed, with its path, and the system's reason when there is one.
std::string key_save_failure(const storage::Error& error) {
  std::string text = "Could not save the API key: " + error.message;
  if (error.cause) text += " (" + error.cause.message() + ")";
  return text;
}

void rebuild_providers(const Call& call) {
  app_state::reinitialize_ai_clients(call.app.state<app_state::AppState>());
}

}  // namespace

Answer has_api_key(const Call& call) {
  auto provider = call.provider("provider");
  if (!provider) return Answer::failure(provider.error());
  return Answer::json(json_bool(key_of(*provider).has_value()));
}

// The key in force: an environment variable's wins over the stored one.
Answer get_api_key(const Call& call) {
  auto provider = call.provider("provider");
  if (!provider) return Answer::failure(provider.error());
  const auto key = key_of(*provider);
  return key ? Answer::json(json_text_of(*key)) : Answer::null();
}

// Stored exactly as given. After a failed write the file and the provider set stay as they
// were.
Answer save_api_key(const Call& call) {
  auto provider = call.provider("provider");
  if (!provider) return Answer::failure(provider.error());
  auto key = call.short_text("key");
  if (!key) return Answer::failure(key.error());
  if (const auto name = credential_name(*provider)) {
    const auto path = storage::credentials_path();
    storage::Credentials credentials = storage::load_credentials(path);
    credentials[*name] = std::move(*key);
    auto saved = storage::save_credentials(path, credentials);
    if (!saved) return Answer::failure(key_save_failure(saved.error()));
  }
  rebuild_providers(call);
  return Answer::null();
}

// Writes only when there was an entry to remove. A key from the environment stays in force.
Answer clear_api_key(const Call& call) {
  auto provider = call.provider("provider");
  if (!provider) return Answer::failure(provider.error());
  if (const auto name = credential_name(*provider)) {
    const auto path = storage::credentials_path();
    storage::Credentials credentials = storage::load_credentials(path);
    if (credentials.erase(*name) > 0) {
      auto saved = storage::save_credentials(path, credentials);
      if (!saved) return Answer::failure(key_save_failure(saved.error()));
    }
  }
  rebuild_providers(call);
  return Answer::null();
}

Answer reinitialize_ai(const Call& call) {
  rebuild_providers(call);
  return Answer::null();
}

// One short request on a copy of the provider set: a key change meanwhile does not touch it.
// No history, no status, no sound; the page judges the reply.
runtime::Task<Answer> test_provider(Call call) {
  auto provider = call.provider("provider");
  if (!provider) co_return Answer::failure(provider.error());
  auto model = call.text("model");
  if (!model) co_return Answer::failure(model.error());
  const ai::AiProviders providers = call.app.state<app_state::AppState>().providers.copy();
  ai::AiResult reply = co_await ai::complete(call.app.runtime(), "Reply with exactly: OK", "test",
                                             std::move(*model), providers, *provider);
  if (!reply) co_return Answer::failure(reply.error().fmt());
  co_return Answer::json(json_text_of(*reply));
}

}  // namespace tarnix::commands
