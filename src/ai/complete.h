#pragma once

// Chat completion: one system prompt and one user text to the provider of a prompt, the
// model's reply back as plain text. One call is one HTTP request; no retry, no time-out.

#include <string>

#include "ai/ai_error.h"
#include "ai/providers.h"
#include "runtime/runtime.h"
#include "state/records.h"

namespace tarnix::ai {

// The provider set is borrowed for the whole call: the caller keeps its copy alive.
// MissingKey, without any traffic, when the provider's member is absent.
runtime::Task<AiResult> complete(runtime::Runtime& rt, std::string system_prompt,
                                 std::string user_text, std::string model,
                                 const AiProviders& providers, state::Provider provider);

}  // namespace tarnix::ai
