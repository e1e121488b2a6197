/*
 * Implements the engine's AI port by forwarding each request to the ai module, together with the
 * runtime and a copy of the provider set taken when the call begins. The copy is a local in the
 * coroutine, so it lives through every suspension until the request ends, even if state.providers
 * is replaced meanwhile.
 */
#include "wiring/ai_backend.h"

#include "ai/complete.h"
#include "ai/transcribe.h"

namespace tarnix::wiring {

// Returned by value, so each caller owns its set apart from later changes to state.providers.
ai::AiProviders snapshot_ai_clients(app_state::AppState& state) { return state.providers.copy(); }

// The snapshot lives in each coroutine's frame for the whole request.

runtime::Task<ai::AiResult> AiBackendAdapter::complete(std::string system_prompt, std::string text,
                                                       state::Provider provider,
                                                       std::string model) {
  // Taken before the first suspension, so the request uses the providers that were current when
  // complete was called.
  const ai::AiProviders snapshot = snapshot_ai_clients(state_);
  co_return co_await ai::complete(rt_, std::move(system_prompt), std::move(text), std::move(model),
                                  snapshot, provider);
}

runtime::Task<ai::AiResult> AiBackendAdapter::transcribe(workflow::Audio audio,
                                                         std::string mime_type) {
  const ai::AiProviders snapshot = snapshot_ai_clients(state_);
  co_return co_await ai::transcribe(rt_, std::move(audio), std::move(mime_type), snapshot);
}

runtime::Task<ai::AiResult> AiBackendAdapter::transcribe_and_complete(workflow::Audio audio,
                                                                      std::string mime_type,
                                                                      std::string system_prompt,
                                                                      state::Provider provider,
                                                                      std::string model) {
  // Taken once and handed down, so a rebuild between transcription and completion cannot split the
  // two stages across different sets.
  const ai::AiProviders snapshot = snapshot_ai_clients(state_);
  co_return co_await ai::transcribe_and_complete(rt_, std::move(audio), std::move(mime_type),
                                                 std::move(system_prompt), provider,
                                                 std::move(model), snapshot);
}

}  // namespace tarnix::wiring
