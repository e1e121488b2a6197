#include <array>
#include <cstdlib>
#include <span>

#include "ai/providers.h"
#include "base/utf8.h"
#include "storage/credentials.h"

namespace tarnix::ai {
namespace {

constexpr std::array<const char*, 1> kOpenAiVariables{"OPENAI_API_KEY"};
constexpr std::array<const char*, 1> kAnthropicVariables{"ANTHROPIC_API_KEY"};
constexpr std::array<const char*, 2> kGeminiVariables{"GEMINI_API_KEY", "GOOGLE_API_KEY"};

// The variables tried for a lookup name, in order; the name is matched exactly.
std::span<const char* const> variables_for(std::string_view name) {
  if (name == "openai") return kOpenAiVariables;
  if (name == "anthropic") return kAnthropicVariables;
  if (name == "gemini") return kGeminiVariables;
  return {};
}

}  // namespace

std::optional<std::string> resolve_api_key(std::string_view name) {
  // Computed on every call: a change of HOME moves the file.
  const auto path = storage::credentials_path();
  for (const char* variable : variables_for(name)) {
    const char* value = std::getenv(variable);
    // Taken as it is, blanks included; an empty or non-UTF-8 value is passed over.
    if (value != nullptr && *value != '\0' && is_valid_utf8(value)) return std::string(value);
  }
  const storage::Credentials stored = storage::load_credentials(path);
  const auto entry = stored.find(std::string(name));
  if (entry == stored.end() || entry->second.empty()) return std::nullopt;
  return entry->second;
}

}  // namespace tarnix::ai
