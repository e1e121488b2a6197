#pragma once

// The records and enumerations every part of Tarnix shares, with their two JSON forms:
// the page form (compact text, members in declaration order) and the file form (a JSON
// tree whose objects keep their keys in byte order). Readers accept either a whole file's
// text or an already parsed value and report what is wrong as text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "state/timestamp.h"

namespace tarnix::state {

using Json = nlohmann::json;  // file form: keys sorted

// A read either gives the value or says what is wrong.
template <class T>
using Read = Result<T, std::string>;

enum class InputMode { Text, Voice, TextVoice, SmartVoice };
enum class OutputMode { Paste, Overlay, Clipboard };
enum class Provider { OpenAi, Anthropic, Ollama, Google };
enum class Position { TopLeft, TopCenter, TopRight, Center, BottomLeft, BottomCenter, BottomRight };
enum class PillSize { Basic, Small, Medium, Large };
enum class PanelSize { Small, Medium, Large };
enum class Sound {
  None, Pop, Tink, Glass, Hero, Submarine, Basso, Funk, Sosumi, Ping, Morse, Blow, Bottle,
  Frog, Purr, Bell, Bubble, Chime, Chirp, Click, Drop, Knock, Marimba, Pluck, Whistle,
};

// The JSON name of a value ("textVoice", "google", ...).
std::string_view name_of(InputMode);
std::string_view name_of(OutputMode);
std::string_view name_of(Provider);
std::string_view name_of(Position);
std::string_view name_of(PillSize);
std::string_view name_of(PanelSize);
std::string_view name_of(Sound);

// The JSON text of one value, with its quotes: "\"google\"".
std::string serialize(Provider);
std::string serialize(InputMode);
std::string serialize(OutputMode);
std::string serialize(Sound);

// Page-argument readers: a name, or a one-member object {"name":null}.
Read<Provider> provider_from_value(const Json&);
Read<InputMode> input_mode_from_value(const Json&);
Read<OutputMode> output_mode_from_value(const Json&);
Read<Sound> sound_from_value(const Json&);
Read<PillSize> pill_size_from_value(const Json&);
Read<PanelSize> panel_size_from_value(const Json&);
Read<Position> position_from_value(const Json&);

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  static Uuid random_v4();
  // 32 digits, 8-4-4-4-12, {8-4-4-4-12} or urn:uuid:8-4-4-4-12; digits of either case.
  static std::optional<Uuid> parse(std::string_view);
  std::string to_string() const;  // 36 lower-case characters, hyphenated

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// Modifier flag bits of a key combination (the event-flag bits of the key events).
inline constexpr std::uint32_t kShiftFlag = 0x20000;
inline constexpr std::uint32_t kControlFlag = 0x40000;
inline constexpr std::uint32_t kOptionFlag = 0x80000;
inline constexpr std::uint32_t kCommandFlag = 0x100000;

struct HotkeyCombo {
  std::uint32_t key_code = 0;   // virtual key code; 54..63 are modifier keys
  std::uint32_t modifiers = 0;  // flag bits above

  friend bool operator==(const HotkeyCombo&, const HotkeyCombo&) = default;
};

struct Prompt {
  Uuid id;
  std::string name;
  std::string system_prompt;
  Provider provider = Provider::OpenAi;
  std::string model;
  std::optional<HotkeyCombo> hotkey;
  std::optional<HotkeyCombo> voice_start_hotkey;
  std::optional<HotkeyCombo> voice_stop_hotkey;
  InputMode input_mode = InputMode::Text;
  OutputMode output_mode = OutputMode::Paste;
  bool is_active = true;
  bool is_default = false;
  std::optional<std::string> voice_system_prompt;
  std::optional<bool> paste_line_by_line;

  friend bool operator==(const Prompt&, const Prompt&) = default;
};

struct HistoryEntry {
  Uuid id;
  Timestamp timestamp;
  Uuid prompt_id;
  std::string input_text;
  std::string output_text;
  Provider provider = Provider::OpenAi;
  std::string model;
  bool is_error = false;
  std::optional<std::string> error_message;
  std::optional<InputMode> input_mode;
  std::optional<OutputMode> output_mode;
  std::optional<std::string> system_prompt;
  std::optional<std::string> voice_instruction;

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

struct OnboardingState {
  bool completed = false;

  friend bool operator==(const OnboardingState&, const OnboardingState&) = default;
};

// Page form: compact JSON text.
std::string serialize_prompts(const std::vector<Prompt>&);
std::string serialize_prompt(const Prompt&);
std::string serialize_hotkey_combo(const HotkeyCombo&);
std::string serialize_history(const std::vector<HistoryEntry>&);

// File form: JSON trees with sorted keys.
Json to_file_json(const Prompt&);
Json to_file_json(const HotkeyCombo&);
Json to_file_json(const HistoryEntry&);
Json to_file_json(const OnboardingState&);

// Readers of a parsed value (a page argument, or one element of a file's list).
Read<Prompt> prompt_from_value(const Json&);
Read<HotkeyCombo> hotkey_combo_from_value(const Json&);
Read<HistoryEntry> history_entry_from_value(const Json&);
Read<OnboardingState> onboarding_from_value(const Json&);

// Parses a whole file's text: a duplicated key anywhere is an error, and only white space
// may follow the value.
Read<Json> parse_file_text(std::string_view text);

// Readers of a whole file's text.
Read<std::vector<Prompt>> prompts_from_text(std::string_view);
Read<std::vector<HistoryEntry>> history_from_text(std::string_view);
Read<OnboardingState> onboarding_from_text(std::string_view);

}  // namespace tarnix::state
