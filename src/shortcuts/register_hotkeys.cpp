/*
 * Replaces the live hotkeys: it clears the service, registers one callback per mappable
 * combination, and always hands the modifier-only bindings to the monitor, so an empty list clears
 * the old ones.
 */
#include "shortcuts/register_hotkeys.h"

#include <memory>

#include "actions/actions.h"
#include "shortcuts/bindings.h"
#include "shortcuts/key_table.h"
#include "shortcuts/modifier_monitor.h"

namespace tarnix::shortcuts {
namespace {

// Unlike the modifier monitor, Text and Toggle act on the press here.
shell::GlobalHotkeys::Handler callback(const shell::App& app, HotkeyKind kind, state::Uuid id) {
  return [app, kind, id](const shell::Shortcut&, shell::KeyState state) {
    const bool pressed = state == shell::KeyState::Pressed;
    switch (kind) {
      case HotkeyKind::Text:
        if (pressed) actions::run_prompt_by_id(app, id);
        break;
      case HotkeyKind::Hold:
        if (pressed) {
          actions::hold_press(app, id);
        } else {
          actions::hold_release(app);
        }
        break;
      case HotkeyKind::Toggle:
        if (pressed) actions::toggle_voice(app, id);
        break;
    }
  };
}

}  // namespace

RegisteredHotkeys::~RegisteredHotkeys() { (void)service->unregister_all(); }

void register_hotkeys(const shell::App& app, const std::vector<state::Prompt>& prompts) {
  shell::GlobalHotkeys& hotkeys = app.global_hotkeys();
  // Each call hands over a new holder whose destructor unregisters everything.
  app.manage_shared(std::make_shared<RegisteredHotkeys>(RegisteredHotkeys{&hotkeys}));
  (void)hotkeys.unregister_all();
  Bindings bindings = collect_bindings(prompts);
  for (const HotkeyBinding& b : bindings.hotkeys) {
    std::optional<shell::Shortcut> shortcut = hotkey_from_combo(b.key_code, b.modifiers);
    // A key with no W3C code is skipped without notice, and a refused registration is ignored as
    // well.
    if (!shortcut) continue;
    (void)hotkeys.register_shortcut(*shortcut, callback(app, b.kind, b.prompt_id));
  }
  app.state<ModifierMonitor>().hand_over(app, std::move(bindings.modifiers));
}

void pause_hotkeys(const shell::App& app, bool paused) {
  app.global_hotkeys().set_paused(paused);
  // Only a monitor the application already holds is paused.
  if (auto* monitor = app.try_state<ModifierMonitor>()) monitor->set_paused(paused);
}

}  // namespace tarnix::shortcuts
