// The tray icon both reference programs show: an AppIndicator with a one-item menu.
#pragma once

namespace tarnix::bench {

// Call after gtk_init; the icon lives as long as the program.
void add_reference_tray();

}  // namespace tarnix::bench
