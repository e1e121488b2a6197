#pragma once

// The engine's AI port over the application's provider set. Every request works on its own
// snapshot of the set, so a rebuild while it runs affects only later requests.

#include "ai/providers.h"
#include "app_state/app_state.h"
#include "runtime/runtime.h"
#include "workflow/ports.h"

namespace tarnix::wiring {

// A copy of the current provider set, taken under its lock.
ai::AiProviders snapshot_ai_clients(app_state::AppState& state);

class AiBackendAdapter final : public workflow::AiBackend {
 public:
  AiBackendAdapter(runtime::Runtime& rt, app_state::AppState& state) : rt_(rt), state_(state) {}

  runtime::Task<ai::AiResult> complete(std::string system_prompt, std::string text,
                                       state::Provider provider, std::string model) override;
  runtime::Task<ai::AiResult> transcribe(workflow::Audio audio, std::string mime_type) override;
  // One snapshot for both requests.
  runtime::Task<ai::AiResult> transcribe_and_complete(workflow::Audio audio, std::string mime_type,
                                                      std::string system_prompt,
                                                      state::Provider provider,
                                                      std::string model) override;

 private:
  runtime::Runtime& rt_;
  app_state::AppState& state_;
};

}  // namespace tarnix::wiring
