#pragma once

#include <vector>

#include <gtk/gtk.h>

namespace tarnix::shell::gtk {

// Never takes the input focus: not when mapped, shown or raised.
void make_unfocusable(GtkWindow* window);
// The same, and typed so that the window manager neither decorates nor focuses it.
void make_never_focused_panel(GtkWindow* window);

// The see-through windows of one screen: drawn with an alpha channel under a compositing
// manager, and shaped to the parts their pages show without one (see the .cpp).
class SeeThroughWindows {
 public:
  SeeThroughWindows() = default;
  ~SeeThroughWindows();
  SeeThroughWindows(const SeeThroughWindows&) = delete;
  SeeThroughWindows& operator=(const SeeThroughWindows&) = delete;

  // Before the window is realized.
  void add(GtkWindow* window);
  void remove(GtkWindow* window);
  // The parts of a window its page draws something in, in window coordinates: all of the
  // window that is drawn where no compositing manager runs. None until told.
  void set_parts(GtkWindow* window, std::vector<cairo_rectangle_int_t> parts);
  bool composited() const;

 private:
  struct Entry {
    GtkWidget* widget;
    std::vector<cairo_rectangle_int_t> parts;
  };
  static void on_composited_changed(GdkScreen* screen, SeeThroughWindows* self);
  GdkScreen* screen_ = nullptr;
  gulong handler_ = 0;
  std::vector<Entry> windows_;
};

}  // namespace tarnix::shell::gtk
