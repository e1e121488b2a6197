/*
 * Picks the upload name and type for a recording from its MIME type, sends it to OpenAI's
 * transcription endpoint through one exchange, and can pass the transcript on to a completion with
 * the chosen provider. Transcription always needs the OpenAI client, even when the completion goes
 * elsewhere.
 */
#include "ai/transcribe.h"

#include <array>
#include <utility>

#include "ai/complete.h"
#include "ai/exchange.h"
#include "ai/openai.h"
#include "base/utf8.h"

namespace tarnix::ai {
namespace {

constexpr AudioFile kM4a{"audio.m4a", "audio/m4a"};

// Several spellings share one upload: "audio/wave" and "audio/x-wav" go as audio.wav with
// "audio/wav", and "audio/mp3" goes with "audio/mpeg".
constexpr std::array<std::pair<std::string_view, AudioFile>, 8> kAudioFiles{{
    {"audio/webm", {"audio.webm", "audio/webm"}},
    {"audio/ogg", {"audio.ogg", "audio/ogg"}},
    {"application/ogg", {"audio.ogg", "audio/ogg"}},
    {"audio/wav", {"audio.wav", "audio/wav"}},
    {"audio/wave", {"audio.wav", "audio/wav"}},
    {"audio/x-wav", {"audio.wav", "audio/wav"}},
    {"audio/mp3", {"audio.mp3", "audio/mpeg"}},
    {"audio/mpeg", {"audio.mp3", "audio/mpeg"}},
}};

}  // namespace

AudioFile audio_file_for(std::string_view mime_type) {
  // Example: " audio/webm; codecs=opus" is cut at ';' to " audio/webm" and trimmed to
  // "audio/webm"; without a ';', find gives npos and the whole type is kept.
  const std::string_view essence =
      trim_unicode_whitespace(mime_type.substr(0, mime_type.find(';')));
  // The comparison is case-sensitive: "Audio/WebM" matches nothing and goes as m4a.
  for (const auto& [mime, file] : kAudioFiles)
    if (mime == essence) return file;
  return kM4a;
}

runtime::Task<AiResult> transcribe(runtime::Runtime& rt, http::Bytes recording,
                                   std::string mime_type, const AiProviders& providers) {
  if (!providers.openai) co_return unexpected(AiError::missing_key());
  const AudioFile file = audio_file_for(mime_type);
  Exchange exchange{providers.openai->client,
                    openai::transcription_request(*providers.openai, std::move(recording),
                                                  file.file_name, file.content_type),
                    openai::kWhisperApi, &openai::parse_transcription_response};
  co_return co_await run_exchange(rt, std::move(exchange));
}

runtime::Task<AiResult> transcribe_and_complete(runtime::Runtime& rt, http::Bytes recording,
                                                std::string mime_type, std::string system_prompt,
                                                state::Provider provider, std::string model,
                                                const AiProviders& providers) {
  AiResult transcript = co_await transcribe(rt, std::move(recording), std::move(mime_type), providers);
  if (!transcript) co_return transcript;
  // The transcript comes back trimmed, so a reply of only white space also ends here as NoSpeech,
  // before any completion request.
  if (transcript->empty()) co_return unexpected(AiError::no_speech());
  co_return co_await complete(rt, std::move(system_prompt), std::move(*transcript),
                              std::move(model), providers, provider);
}

}  // namespace tarnix::ai
