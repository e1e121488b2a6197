// The GTK backend's windows: building them, what the shell asks of them, the monitors and
// the pointer, and what follows their focus and their end.

#include "shell/gtk/gtk_backend_class.h"

namespace tarnix::shell::gtk {

// The window exists as soon as this returns, so later calls can find it by label. Its web view is
// either queued until the tray gate opens or added now. Once the web views have failed to load,
// every build fails at once with that error.
Outcome GtkBackend::build_window(const WindowSettings& s) {
  if (!web_error_.empty()) return unexpected(web_error_);
  auto w = std::make_unique<WebWindow>();
  w->label = s.label;
  w->backend = this;
  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->window, s.title.c_str());
  if (s.inner_size) {
    // Logical sizes are cut to whole pixels; for example, 799.6 becomes 799.
    gtk_window_set_default_size(w->window, static_cast<int>(s.inner_size->width),
                                static_cast<int>(s.inner_size->height));
  }
  if (s.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(s.min_inner_size->width);
    hints.min_height = static_cast<int>(s.min_inner_size->height);
    gtk_window_set_geometry_hints(w->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(w->window, s.resizable);
  gtk_window_set_decorated(w->window, s.decorations);
  gtk_window_set_keep_above(w->window, s.always_on_top);
  // An unfocused window without decorations is one of our panels over other applications.
  if (!s.focused && !s.decorations) {
    gtk::make_never_focused_panel(w->window);
  } else if (!s.focused) {
    gtk::make_unfocusable(w->window);
  }
  if (s.centered) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  if (s.transparent) {
    see_through_.add(w->window);
    w->see_through = true;
    // Only see-through windows get a cancellable for their reads; stop_page_timers_and_reads
    // cancels it and lets it go.
    w->reads = g_cancellable_new();
  }

  // Every window gets the destroy handler, which removes it from windows_. Focus is followed only
  // for windows that pause the hotkeys.
  g_signal_connect(w->window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), w.get());
  if (s.pauses_hotkeys) {
    w->pauses_hotkeys = true;
    g_signal_connect(w->window, "notify::is-active", G_CALLBACK(&GtkBackend::on_active), w.get());
    g_signal_connect(w->window, "unmap", G_CALLBACK(&GtkBackend::on_unmap), w.get());
  }
  // The reference is taken before ownership moves into the map; the object keeps its address
  // there.
  WebWindow& built = *w;
  windows_[s.label] = std::move(w);
  // The view comes once the tray icon is up; the window is there at once, for every call
  // that follows.
  if (tray_pending_) {
    // The settings are copied so open_web_gate can add the view later. on_destroy drops the entry
    // if the window goes first.
    waiting_views_.push_back(s);
  } else if (!add_view(built, s)) {
    // Destroying the window runs on_destroy, which takes it out of windows_ and tells the host
    // that its page is gone.
    gtk_widget_destroy(GTK_WIDGET(built.window));
    return unexpected(web_error_);
  }
  // While the tray is pending, show only marks the window to be shown later.
  if (s.visible) show(built);
  return Done{};
}

std::vector<std::string> GtkBackend::window_labels() {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

bool GtkBackend::show_window(const std::string& label) {
  return with_window(label, [this](WebWindow& w) { show(w); });
}

bool GtkBackend::hide_window(const std::string& label) {
  return with_window(label, [](WebWindow& w) {
    // Both flags are cleared so that show_what_waited does not bring back a window hidden while it
    // waited.
    w.shown_later = w.presented_later = false;
    gtk_widget_hide(GTK_WIDGET(w.window));
  });
}

bool GtkBackend::focus_window(const std::string& label) {
  return with_window(label, [this](WebWindow& w) { present(w); });
}

bool GtkBackend::close_window(const std::string& label) {
  // The window is asked to close as if by the user; destroy, and with it on_destroy, follows only
  // when nothing stops the close.
  return with_window(label, [](WebWindow& w) { gtk_window_close(w.window); });
}

bool GtkBackend::is_window_visible(const std::string& label) {
  WebWindow* w = find(label);
  // A window waiting for the tray gate counts as visible even though GTK has not shown it yet.
  return w && (w->shown_later || gtk_widget_get_visible(GTK_WIDGET(w->window)));
}

std::optional<std::string> GtkBackend::window_title(const std::string& label) {
  WebWindow* w = find(label);
  if (!w) return std::nullopt;
  const char* title = gtk_window_get_title(w->window);
  return std::string(title ? title : "");
}

std::optional<LogicalSize> GtkBackend::window_inner_size(const std::string& label) {
  WebWindow* w = find(label);
  if (!w) return std::nullopt;
  int width = 0, height = 0;
  gtk_window_get_size(w->window, &width, &height);
  return LogicalSize{double(width), double(height)};
}

// An empty input region lets the pointer pass through the window, and a null region gives back the
// default shape. The escape grab is updated after each call, even when no window has this label.
bool GtkBackend::set_ignore_cursor_events(const std::string& label, bool ignore) {
  const bool found = with_window(label, [ignore](WebWindow& w) {
    w.clickable = !ignore;
    if (ignore) {
      cairo_region_t* nothing = cairo_region_create();
      gtk_widget_input_shape_combine_region(GTK_WIDGET(w.window), nothing);
      cairo_region_destroy(nothing);
    } else {
      gtk_widget_input_shape_combine_region(GTK_WIDGET(w.window), nullptr);
    }
  });
  update_escape_grab();
  return found;
}

bool GtkBackend::set_content_size(const std::string& label, LogicalSize size) {
  return with_window(label, [size](WebWindow& w) {
    const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);
    if (gtk_window_get_resizable(w.window)) {
      gtk_window_resize(w.window, width, height);
    } else {
      // The size is remembered so that set_frame_origin can use the height the content asked for.
      w.content_size = size;
      // A window the user cannot resize takes the size its content asks for and ignores
      // gtk_window_resize. A see-through window asks for it itself: its view may be hidden.
      if (w.view) gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
      if (w.see_through) gtk_widget_set_size_request(GTK_WIDGET(w.window), width, height);
    }
  });
}

bool GtkBackend::set_frame_origin(const std::string& label, LogicalPosition origin) {
  auto primary = primary_monitor();
  if (!primary) return false;
  // The origin counts y upward from the bottom of the primary monitor. For a monitor 2880 pixels
  // high at scale 2, with origin.y 100 and a height of 300, the window's top goes to 1440 - 100 -
  // 300 = 1040.
  const double screen_height = primary->size.height / primary->scale_factor;
  return with_window(label, [&](WebWindow& w) {
    double height = 0;
    if (w.content_size) {
      height = w.content_size->height;
    } else {
      int width = 0, current = 0;
      gtk_window_get_size(w.window, &width, &current);
      height = current;
    }
    // When no window has this label, the result is false and nothing moves.
    gtk_window_move(w.window, static_cast<int>(origin.x),
                    static_cast<int>(screen_height - origin.y - height));
  });
}

bool GtkBackend::set_on_all_workspaces(const std::string& label) {
  return with_window(label, [](WebWindow& w) {
    // Sticking the window shows it on every workspace; the hints keep it out of the taskbar and
    // the pager.
    gtk_window_stick(w.window);
    gtk_window_set_skip_taskbar_hint(w.window, TRUE);
    gtk_window_set_skip_pager_hint(w.window, TRUE);
  });
}

bool GtkBackend::set_floating_level(const std::string& label) {
  return with_window(label, [](WebWindow& w) { gtk_window_set_keep_above(w.window, TRUE); });
}

bool GtkBackend::order_front_regardless(const std::string& label) {
  return with_window(label, [](WebWindow& w) {
    // A window that is not realized yet has no GDK window, and then nothing is raised.
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window))) {
      gdk_window_raise(native);
    }
  });
}

std::vector<Monitor> GtkBackend::monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    out.push_back(describe(gdk_display_get_monitor(display, i)));
  }
  return out;
}

std::optional<Monitor> GtkBackend::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // When no primary monitor is set, the first one stands in for it; with no monitors at all, there
  // is none.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (!monitor) return std::nullopt;
  return describe(monitor);
}

std::optional<PhysicalPosition> GtkBackend::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  // GDK gives the position in logical pixels. It is scaled by the monitor under the pointer: x 500
  // on a scale-2 monitor becomes 1000.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return PhysicalPosition{x * scale, y * scale};
}

Monitor GtkBackend::describe(GdkMonitor* monitor) {
  GdkRectangle area{};
  // The geometry is logical and is scaled to physical pixels: a width of 1440 at scale 2 becomes
  // 2880.
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {model ? model : "",
          {area.x * scale, area.y * scale},
          {static_cast<std::uint32_t>(area.width * scale),
           static_cast<std::uint32_t>(area.height * scale)},
          double(scale)};
}

// --- windows that pause the hotkeys ---
void GtkBackend::update_hotkey_focus() {
  bool focused = false;
  // The hotkeys pause while any window that pauses them is focused. The host is told only when
  // that answer changes.
  for (const auto& [label, w] : windows_) focused = focused || (w->pauses_hotkeys && w->focused);
  if (focused == hotkey_window_focused_) return;
  hotkey_window_focused_ = focused;
  host_->hotkey_window_focus(focused);
}

void GtkBackend::on_active(GtkWindow* window, GParamSpec*, WebWindow* w) {
  // A window counts as focused only while it is both active and mapped.
  w->focused = gtk_window_is_active(window) && gtk_widget_get_mapped(GTK_WIDGET(window));
  owner(w)->update_hotkey_focus();
}

// A hidden window may be told of its lost focus late, or not at all without a window
// manager.
void GtkBackend::on_unmap(GtkWidget*, WebWindow* w) {
  w->focused = false;
  owner(w)->update_hotkey_focus();
}

// --- see-through windows ---
// Only a see-through window that takes the pointer shows a result: Escape is ours while
// one does.
void GtkBackend::update_escape_grab() {
  bool wanted = false;
  // Escape is held while any see-through window takes the pointer.
  for (const auto& [label, w] : windows_) wanted = wanted || (w->see_through && w->clickable);
  escape_.hold(wanted);
}

void GtkBackend::on_escape() {
  for (const auto& [label, w] : windows_) {
    // Each clickable see-through window with a view gets the press, not only the first.
    if (!w->see_through || !w->clickable || !w->view) continue;
    w->web->press_escape(*w);
  }
}

void GtkBackend::stop_page_timers_and_reads(WebWindow& w) {
  // Ids are zeroed and the cancellable is dropped, so a second call finds nothing to remove again.
  if (w.reread_source) g_source_remove(w.reread_source);
  w.reread_source = 0;
  if (w.reload_source) g_source_remove(w.reload_source);
  w.reload_source = 0;
  if (w.reads) {
    g_cancellable_cancel(w.reads);
    g_object_unref(w.reads);
    w.reads = nullptr;
  }
}

// A window's first showing styles and draws it, which takes the main thread long enough
// to hold up the tray icon's registration: until the tray has settled, windows are shown
// later.
void GtkBackend::show(WebWindow& w) {
  if (tray_pending_) {
    w.shown_later = true;
  } else {
    gtk_widget_show(GTK_WIDGET(w.window));
  }
}

void GtkBackend::present(WebWindow& w) {
  if (tray_pending_) {
    w.shown_later = w.presented_later = true;
    return;
  }
  // Focus is turned on again before presenting, so a window built unfocused can take focus when it
  // is asked to.
  gtk_window_set_accept_focus(w.window, TRUE);
  gtk_window_present(w.window);
  if (w.view) gtk_widget_grab_focus(GTK_WIDGET(w.view));
}

void GtkBackend::on_destroy(GtkWidget*, WebWindow* w) {
  GtkBackend* self = owner(w);
  std::string label = w->label;
  auto it = self->windows_.find(label);
  if (it == self->windows_.end()) return;
  // Ownership leaves the map before the updates below, so they no longer see this window. The
  // object lives until this handler returns; a label not in the map is ignored.
  std::unique_ptr<WebWindow> gone = std::move(it->second);
  self->windows_.erase(it);
  stop_page_timers_and_reads(*gone);
  self->see_through_.remove(gone->window);
  self->update_escape_grab();
  self->update_hotkey_focus();
  if (gone->content) g_object_unref(gone->content);
  // A view still queued for this window is dropped, so open_web_gate does not look for it.
  std::erase_if(self->waiting_views_, [&](const WindowSettings& s) { return s.label == label; });
  self->host_->page_gone(label);
  // The program quits only when the last window has gone, the backend is not already closing, and
  // the host agrees to exit.
  if (self->windows_.empty() && !self->closing_ && self->host_->exit_requested(std::nullopt)) {
    self->quit(0);
  }
}

}  // namespace tarnix::shell::gtk
