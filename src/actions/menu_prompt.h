#pragma once

// Runs a prompt chosen in the tray menu: a text prompt runs, a voice prompt toggles recording.

#include <string>

#include "shell/app.h"

namespace tarnix::actions {

// `item_id` is the menu item's id, "prompt:<uuid>". An id that names no prompt does nothing.
void run_menu_prompt(const shell::App& app, const std::string& item_id);

}  // namespace tarnix::actions
