// Windows that must never take the keyboard and windows that are see-through.
//
// A see-through window paints opaque where no compositing manager runs: its transparent
// pixels come out black, and one covering a monitor would black it out. So while no
// compositing manager owns _NET_WM_CM_S<screen> such a window's bounding shape is the parts
// its page draws something in (square corners; nothing at all until the page says), which
// also bounds where it takes the pointer: elsewhere the desktop beneath shows and gets the
// clicks. It gets its whole shape back when a compositing manager starts. GDK follows the
// selection's owner and tells us through "composited-changed".

#include "shell/gtk/see_through.h"

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace tarnix::shell::gtk {
namespace {

// GTK keeps the shape to set it when the window is realized, but a change to a realized
// window's shape may reach the server late or, for an empty one, not at all: that one is
// set on the X window at once as well.
void apply(GtkWidget* window, const std::vector<cairo_rectangle_int_t>& parts, bool composited) {
  cairo_region_t* shown =
      composited ? nullptr : cairo_region_create_rectangles(parts.data(), int(parts.size()));
  gtk_widget_shape_combine_region(window, shown);
  if (shown) cairo_region_destroy(shown);
  GdkWindow* native = gtk_widget_get_window(window);
  if (!native || !GDK_IS_X11_WINDOW(native)) return;
  Display* display = GDK_WINDOW_XDISPLAY(native);
  const ::Window xid = GDK_WINDOW_XID(native);
  if (composited) {
    XShapeCombineMask(display, xid, ShapeBounding, 0, 0, 0, ShapeSet);
    return;
  }
  const int scale = gdk_window_get_scale_factor(native);
  std::vector<XRectangle> rects;
  for (const cairo_rectangle_int_t& p : parts) {
    rects.push_back({static_cast<short>(p.x * scale), static_cast<short>(p.y * scale),
                     static_cast<unsigned short>(p.width * scale),
                     static_cast<unsigned short>(p.height * scale)});
  }
  XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rects.data(), int(rects.size()),
                          ShapeSet, Unsorted);
}

bool same(const std::vector<cairo_rectangle_int_t>& a, const std::vector<cairo_rectangle_int_t>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& p, const auto& q) {
    return p.x == q.x && p.y == q.y && p.width == q.width && p.height == q.height;
  });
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
  windows_.push_back({widget, {}});
  apply(widget, {}, gdk_screen_is_composited(screen));
}

void SeeThroughWindows::remove(GtkWindow* window) {
  std::erase_if(windows_, [&](const Entry& e) { return e.widget == GTK_WIDGET(window); });
}

void SeeThroughWindows::set_parts(GtkWindow* window, std::vector<cairo_rectangle_int_t> parts) {
  for (Entry& e : windows_) {
    if (e.widget != GTK_WIDGET(window) || same(e.parts, parts)) continue;
    e.parts = std::move(parts);
    // Under a compositing manager the shape stays whole: nothing to tell the server.
    if (!composited()) apply(e.widget, e.parts, false);
  }
}

bool SeeThroughWindows::composited() const { return screen_ && gdk_screen_is_composited(screen_); }

void SeeThroughWindows::on_composited_changed(GdkScreen* screen, SeeThroughWindows* self) {
  const bool composited = gdk_screen_is_composited(screen);
  for (const Entry& e : self->windows_) apply(e.widget, e.parts, composited);
}

}  // namespace tarnix::shell::gtk
