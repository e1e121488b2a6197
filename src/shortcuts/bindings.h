#pragma once

// The live triggers a prompt list asks for: ordinary combinations for the system-wide
// hotkey service, and modifier keys alone for the modifier key monitor.

#include <cstdint>
#include <vector>

#include "state/records.h"

namespace tarnix::shortcuts {

enum class HotkeyKind { Text, Hold, Toggle };

struct HotkeyBinding {
  HotkeyKind kind;
  std::uint32_t key_code;   // macOS virtual key code
  std::uint32_t modifiers;  // flag bits of HotkeyCombo
  state::Uuid prompt_id;
  friend bool operator==(const HotkeyBinding&, const HotkeyBinding&) = default;
};

struct ModifierBinding {
  std::uint32_t key_code;  // 54..63
  state::Uuid prompt_id;
  HotkeyKind kind;
  friend bool operator==(const ModifierBinding&, const ModifierBinding&) = default;
};

// The virtual key codes of the modifier keys: 54 right Command … 63 Function.
constexpr bool is_modifier_key(std::uint32_t key_code) { return key_code >= 54 && key_code <= 63; }

struct Bindings {
  std::vector<HotkeyBinding> hotkeys;
  std::vector<ModifierBinding> modifiers;
};

// In list order; inactive prompts give nothing, and a voice stop hotkey is never a trigger.
Bindings collect_bindings(const std::vector<state::Prompt>& prompts);

}  // namespace tarnix::shortcuts
