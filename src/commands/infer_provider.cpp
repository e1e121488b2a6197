#include <string>

#include "commands/commands.h"

namespace tarnix::commands {
namespace {

// The model name lower-cased for the rules below. Only ASCII letters are looked for, and
// of all non-ASCII characters only two lower-case to text holding an ASCII letter: U+0130
// to "i" and a combining dot, U+212A (Kelvin) to "k". Everything else is kept as it is,
// which matches as full Unicode lower-casing would.
std::string lower_for_matching(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (name.substr(i, 2) == "\xC4\xB0") {  // U+0130
      out += "i\xCC\x87";
      ++i;
    } else if (name.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A
      out += 'k';
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

state::Provider infer_provider(std::string_view model) {
  const std::string name = lower_for_matching(model);
  if (name.starts_with("gpt") || name.starts_with("o3") || name.starts_with("o4") ||
      name.find("whisper") != std::string::npos) {
    return state::Provider::OpenAi;
  }
  if (name.find("claude") != std::string::npos) return state::Provider::Anthropic;
  if (name.find("gemini") != std::string::npos) return state::Provider::Google;
  return state::Provider::Ollama;
}

}  // namespace tarnix::commands
