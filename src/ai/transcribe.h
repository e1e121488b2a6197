#pragma once

// Speech transcription with OpenAI's "whisper-1", whatever the prompt's own provider, and
// the chain of transcription and completion on one provider set.

#include <string>
#include <string_view>

#include "ai/ai_error.h"
#include "http/client.h"
#include "ai/providers.h"
#include "runtime/runtime.h"
#include "state/records.h"

namespace tarnix::ai {

// The file name and content type a recording is uploaded under.
struct AudioFile {
  std::string_view file_name;
  std::string_view content_type;
};

// By the MIME type before its first ";", without white space at either end, compared
// exactly; anything unknown goes as m4a.
AudioFile audio_file_for(std::string_view mime_type);

// MissingKey without an OpenAI key (the recording is dropped, nothing is sent).
runtime::Task<AiResult> transcribe(runtime::Runtime& rt, http::Bytes recording,
                                   std::string mime_type, const AiProviders& providers);

// The completion of the transcript under the system prompt; a failed transcription is the
// answer as it is, and then nothing more is sent.
runtime::Task<AiResult> transcribe_and_complete(runtime::Runtime& rt, http::Bytes recording,
                                                std::string mime_type, std::string system_prompt,
                                                state::Provider provider, std::string model,
                                                const AiProviders& providers);

}  // namespace tarnix::ai
