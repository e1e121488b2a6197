#pragma once

// Runs a text prompt chosen in the tray menu.

#include <string>

#include "shell/app.h"

namespace tarnix::actions {

// `item_id` is the menu item's id, "prompt:<uuid>". An id that names no prompt, and a prompt
// with a voice input mode, do nothing.
void run_menu_prompt(const shell::App& app, const std::string& item_id);

}  // namespace tarnix::actions
