// Windows that must never take the keyboard and windows that are see-through.
//
// A see-through window paints opaque where no compositing manager runs: its transparent
// pixels come out black, and one covering a monitor would black it out. So while no
// compositing manager owns _NET_WM_CM_S<screen> such a window is given an empty bounding
// shape (it draws nothing and takes no pointer), and gets its whole shape back when one
// starts. GDK follows the selection's owner and tells us through "composited-changed".

#include "shell/gtk/see_through.h"

namespace tarnix::shell::gtk {
namespace {

void apply(GtkWidget* window, bool composited) {
  if (composited) {
    gtk_widget_shape_combine_region(window, nullptr);
  } else {
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_shape_combine_region(window, nothing);
    cairo_region_destroy(nothing);
  }
}

}  // namespace

void make_unfocusable(GtkWindow* window) {
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_set_accept_focus(window, FALSE);
}

void make_never_focused_panel(GtkWindow* window) {
  make_unfocusable(window);
  // Neither decorated nor focused by any window manager; must be set before realizing.
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
}

SeeThroughWindows::~SeeThroughWindows() {
  if (screen_ && handler_) g_signal_handler_disconnect(screen_, handler_);
}

void SeeThroughWindows::add(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkScreen* screen = gtk_widget_get_screen(widget);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, rgba);
  gtk_widget_set_app_paintable(widget, TRUE);
  if (!screen_) {
    screen_ = screen;
    handler_ = g_signal_connect(screen, "composited-changed",
                                G_CALLBACK(&SeeThroughWindows::on_composited_changed), this);
  }
  windows_.push_back(widget);
  apply(widget, gdk_screen_is_composited(screen));
}

void SeeThroughWindows::remove(GtkWindow* window) { std::erase(windows_, GTK_WIDGET(window)); }

bool SeeThroughWindows::composited() const { return screen_ && gdk_screen_is_composited(screen_); }

void SeeThroughWindows::on_composited_changed(GdkScreen* screen, SeeThroughWindows* self) {
  const bool composited = gdk_screen_is_composited(screen);
  for (GtkWidget* w : self->windows_) apply(w, composited);
}

}  // namespace tarnix::shell::gtk
