/*
 * Turns a prompt list into trigger bindings: each active prompt yields at most two, and add routes
 * each one to the modifier list or the hotkey list by its key code.
 */
#include "shortcuts/bindings.h"

namespace tarnix::shortcuts {
namespace {

// A modifier key alone keeps only its key code, so the combo's modifier bits are dropped on that
// path.
void add(Bindings& out, const state::HotkeyCombo& combo, HotkeyKind kind, const state::Uuid& id) {
  if (is_modifier_key(combo.key_code)) {
    out.modifiers.push_back({combo.key_code, id, kind});
  } else {
    out.hotkeys.push_back({kind, combo.key_code, combo.modifiers, id});
  }
}

}  // namespace

Bindings collect_bindings(const std::vector<state::Prompt>& prompts) {
  Bindings out;
  for (const state::Prompt& prompt : prompts) {
    if (!prompt.is_active) continue;
    if (prompt.input_mode == state::InputMode::Text) {
      if (prompt.hotkey) add(out, *prompt.hotkey, HotkeyKind::Text, prompt.id);
      continue;
    }
    if (prompt.hotkey) add(out, *prompt.hotkey, HotkeyKind::Hold, prompt.id);
    // The same combination for both would only ever hold; the toggle is left out.
    if (prompt.voice_start_hotkey && prompt.voice_start_hotkey != prompt.hotkey) {
      add(out, *prompt.voice_start_hotkey, HotkeyKind::Toggle, prompt.id);
    }
  }
  return out;
}

}  // namespace tarnix::shortcuts
