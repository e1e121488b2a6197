/*
 * Builds the benchmark's reference tray icon: an AppIndicator whose menu holds a single Quit item
 * that ends the GTK main loop, shown with an active status.
 */
#include "reference_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace tarnix::bench {

void add_reference_tray() {
  AppIndicator* indicator = app_indicator_new("tarnix-bench-reference", "dialog-information",
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* quit = gtk_menu_item_new_with_label("Quit");
  g_signal_connect(quit, "activate", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // An AppIndicator whose status is not active stays hidden.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
}

}  // namespace tarnix::bench
