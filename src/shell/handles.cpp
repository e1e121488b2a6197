// The window and tray handles: each operation runs on the main thread.

#include "shell/app_core.h"

namespace tarnix::shell {

// --- Window ---

bool Window::show() const {
  // Each handle call hands a task to on_main with a first argument of the answer's type, false
  // here. The task captures the core and the label by value rather than this, so it does not reach
  // back into the handle object when it runs.
  return core_->on_main(false, [c = core_, l = label_] { return c->backend->show_window(l); });
}
bool Window::hide() const {
  return core_->on_main(false, [c = core_, l = label_] { return c->backend->hide_window(l); });
}
bool Window::set_focus() const {
  return core_->on_main(false, [c = core_, l = label_] { return c->backend->focus_window(l); });
}
bool Window::close() const {
  return core_->on_main(false, [c = core_, l = label_] { return c->backend->close_window(l); });
}
bool Window::is_visible() const {
  return core_->on_main(false,
                        [c = core_, l = label_] { return c->backend->is_window_visible(l); });
}
std::optional<std::string> Window::title() const {
  // An empty optional is the first argument here, where the bool calls pass false.
  return core_->on_main(std::optional<std::string>(),
                        [c = core_, l = label_] { return c->backend->window_title(l); });
}
std::optional<LogicalSize> Window::inner_size() const {
  return core_->on_main(std::optional<LogicalSize>(),
                        [c = core_, l = label_] { return c->backend->window_inner_size(l); });
}
bool Window::set_ignore_cursor_events(bool ignore) const {
  // The flag is captured by value, together with the label.
  return core_->on_main(false, [c = core_, l = label_, ignore] {
    return c->backend->set_ignore_cursor_events(l, ignore);
  });
}
bool Window::set_content_size(LogicalSize size) const {
  return core_->on_main(
      false, [c = core_, l = label_, size] { return c->backend->set_content_size(l, size); });
}
bool Window::set_frame_origin(LogicalPosition origin) const {
  return core_->on_main(
      false, [c = core_, l = label_, origin] { return c->backend->set_frame_origin(l, origin); });
}
bool Window::set_on_all_workspaces() const {
  return core_->on_main(false,
                        [c = core_, l = label_] { return c->backend->set_on_all_workspaces(l); });
}
bool Window::set_floating_level() const {
  return core_->on_main(false,
                        [c = core_, l = label_] { return c->backend->set_floating_level(l); });
}
bool Window::order_front_regardless() const {
  return core_->on_main(false,
                        [c = core_, l = label_] { return c->backend->order_front_regardless(l); });
}

// --- Tray ---

bool Tray::set_icon(const Image& icon, bool as_template) const {
  // The lambda takes its own copy of the image, so the caller's Image need not outlive the call.
  return core_->on_main(false, [c = core_, id = id_, icon, as_template] {
    return c->backend->set_tray_icon(id, icon, as_template);
  });
}
bool Tray::set_menu(const Menu& menu) const {
  // The menu is copied into the task in the same way.
  return core_->on_main(
      false, [c = core_, id = id_, menu] { return c->backend->set_tray_menu(id, menu); });
}
bool Tray::set_tooltip(const std::string& tooltip) const {
  // The tooltip is copied into the task as a string, not kept as the caller's reference.
  return core_->on_main(
      false, [c = core_, id = id_, tooltip] { return c->backend->set_tray_tooltip(id, tooltip); });
}

}  // namespace tarnix::shell
