// The first reference of the start-up benchmark: GTK 3 and a tray icon, nothing more (no
// WebKit library is linked). Runs until it is ended.

#include <gtk/gtk.h>

#include "reference_tray.h"

int main() {
  gtk_init(nullptr, nullptr);
  tarnix::bench::add_reference_tray();
  gtk_main();
  return 0;
}
