/*
 * Builds the prompt list a new installation starts with: built_in fills the fields every built-in
 * prompt shares, and default_prompts makes four such prompts, gives three of them a hotkey, and
 * returns them in a fixed order.
 */
#include "state/prompts.h"

namespace tarnix::state {
namespace {

// Virtual key codes.
constexpr std::uint32_t kKeyT = 17;
constexpr std::uint32_t kKeyR = 15;
constexpr std::uint32_t kKeyQ = 12;
constexpr std::uint32_t kLeftControl = 59;

// Pairs a key with both the control and option flag bits, e.g. kControlOption(kKeyT) is {17,
// 0x40000 | 0x80000}, that is {17, 0xC0000}.
constexpr HotkeyCombo kControlOption(std::uint32_t key) {
  return {key, kControlFlag | kOptionFlag};
}

// Each built-in starts active and marked default, with a new random v4 id per call, so two calls
// to default_prompts give prompts whose ids differ; the hotkeys and the optional voice fields stay
// absent unless the caller sets them.
Prompt built_in(std::string name, std::string system_prompt, InputMode input, OutputMode output,
                Provider provider, std::string model) {
  Prompt p;
  p.id = Uuid::random_v4();
  p.name = std::move(name);
  p.system_prompt = std::move(system_prompt);
  p.provider = provider;
  p.model = std::move(model);
  p.input_mode = input;
  p.output_mode = output;
  p.is_active = true;
  p.is_default = true;
  return p;
}

}  // namespace

std::vector<Prompt> default_prompts() {
  Prompt grammar = built_in(
      "Fix Grammar",
      "Fix the grammar and spelling of the following text. Return only the corrected text, "
      "nothing else.",
      InputMode::Text, OutputMode::Paste, Provider::OpenAi, "gpt-5.4-mini");
  grammar.hotkey = kControlOption(kKeyT);

  Prompt note = built_in(
      "Voice Note",
      "Clean up the following transcribed speech. Fix grammar, remove filler words, and format "
      "as clear text. Return only the cleaned text.",
      InputMode::Voice, OutputMode::Paste, Provider::OpenAi, "gpt-5.4-mini");
  note.hotkey = HotkeyCombo{kLeftControl, 0};  // the key alone: a modifier-only hotkey
  // The start and stop hotkeys are set to the same combination.
  note.voice_start_hotkey = kControlOption(kKeyR);
  note.voice_stop_hotkey = kControlOption(kKeyR);

  Prompt translate = built_in(
      "Translate to Ukrainian",
      "Translate the following text to Ukrainian. Provide a brief explanation of any nuances or "
      "idioms that don't translate directly.",
      InputMode::Text, OutputMode::Overlay, Provider::Anthropic, "claude-sonnet-4-6");
  translate.hotkey = kControlOption(kKeyQ);

  // No hotkey is set here, so all three hotkey fields stay absent and this prompt's JSON forms
  // leave those keys out.
  Prompt command = built_in(
      "Voice Command",
      "Follow the user's spoken instruction to transform the provided text. Return only the "
      "transformed result.",
      InputMode::TextVoice, OutputMode::Paste, Provider::OpenAi, "gpt-5.4-mini");

  // This order is the order of the list, and so of its page and file forms.
  return {std::move(grammar), std::move(note), std::move(translate), std::move(command)};
}

}  // namespace tarnix::state
