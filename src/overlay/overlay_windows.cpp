// The window side of the overlay: one window per monitor, placed, raised, click-through,
// and the active monitor under the pointer.

#include <algorithm>
#include <cmath>

#include "base/check.h"
#include "overlay/overlay_manager.h"

namespace tarnix::overlay {

// A transparent, borderless, always-on-top window that is not focused when created.
shell::WindowSettings overlay_window_settings(const std::string& label) {
  shell::WindowSettings s;
  s.label = label;
  s.page = "overlay.html";
  s.title = "Tarnix Overlay";
  s.resizable = false;
  s.visible = false;  // shown once placed
  s.transparent = true;
  s.decorations = false;
  s.always_on_top = true;
  s.focused = false;
  s.shadow = false;
  return s;
}

// The caller gives a top-left y in points; the origin is measured from the bottom of the primary
// screen. Without a primary monitor or a positive scale, the window is left as it is.
void set_window_frame(const shell::App& app, const shell::Window& window, double x, double y,
                      double width, double height) {
  const std::optional<shell::Monitor> primary = app.primary_monitor();
  if (!primary || !(primary->scale_factor > 0)) return;
  // A primary screen 2880 px high at scale 2 is 1440 points, so y = 0 with height 1440 gives
  // origin y = 0.
  const double screen_height = double(primary->size.height) / primary->scale_factor;
  window.set_content_size({width, height});
  window.set_frame_origin({x, screen_height - (y + height)});
}

void raise_overlay_window(const shell::Window& window) {
  window.set_on_all_workspaces();
  window.set_floating_level();
  window.order_front_regardless();
}

// Each window is looked up again by label; a label without a window is skipped.
void raise_overlays_on_main_thread(const shell::App& app, const std::vector<std::string>& labels) {
  for (const std::string& label : labels) {
    if (auto window = app.window(label)) raise_overlay_window(*window);
  }
}

// Monitor i gets the window labelled "overlay-i", with a frame in points (pixels divided by the
// scale): a monitor at x = 2880 px and scale 2 gets x = 1440.
void OverlayManager::sync_with_monitors() {
  const std::vector<shell::Monitor> monitors = app_.monitors();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const shell::Monitor& m = monitors[i];
    const std::string label = "overlay-" + std::to_string(i);
    const double scale = m.scale_factor;
    // The scale is a divisor; zero, subnormal, NaN or negative would give a bad frame.
    TARNIX_CHECK(std::isnormal(scale) && scale > 0);
    const OverlayWindow frame{label, double(m.position.x) / scale, double(m.position.y) / scale,
                              double(m.size.width) / scale, double(m.size.height) / scale};

    if (!app_.window(label)) {
      (void)app_.build_window(overlay_window_settings(label));  // tried again at the next sync
      if (auto window = app_.window(label)) {
        set_window_frame(app_, *window, frame.x, frame.y, frame.width, frame.height);
        window->set_ignore_cursor_events(true);
        raise_overlay_window(*window);
        window->show();
      }
    }

    bool moved = false;
    {
      std::lock_guard lock(windows_mutex_);
      auto it = std::find_if(windows_.begin(), windows_.end(),
                             [&](const OverlayWindow& w) { return w.label == label; });
      // A newly built window was already placed above, so a first record does not count as moved.
      if (it == windows_.end()) {
        windows_.push_back(frame);
      } else if (!(*it == frame)) {  // exact comparison: a sync without change moves nothing
        *it = frame;
        moved = true;
      }
    }
    if (moved) {
      if (auto window = app_.window(label)) {
        set_window_frame(app_, *window, frame.x, frame.y, frame.width, frame.height);
      }
    }
  }
  // The app and the label list are captured by value, since the raise runs later on the main
  // thread.
  app_.post_to_main(
      [app = app_, labels = labels()] { raise_overlays_on_main_thread(app, labels); });
}

void OverlayManager::update_active_monitor() {
  const std::optional<shell::PhysicalPosition> pointer = app_.cursor_position();
  std::optional<std::pair<double, double>> point;
  if (pointer) {
    const std::optional<shell::Monitor> primary = app_.primary_monitor();
    const double scale = primary ? primary->scale_factor : 1.0;
    // Without a primary monitor the pointer is taken as already in points.
    point = {double(pointer->x) / scale, double(pointer->y) / scale};
  }
  std::string label = kFirstOverlayLabel;
  {
    std::lock_guard lock(windows_mutex_);
    if (!windows_.empty()) label = windows_.front().label;
    if (point) {
      const auto [lx, ly] = *point;
      for (const OverlayWindow& w : windows_) {
        // The test is half-open, so a point on the edge two windows share falls in the right or
        // lower one: with windows at 0 to 1440 and 1440 to 3360, x = 1440 picks the second.
        if (w.x <= lx && lx < w.x + w.width && w.y <= ly && ly < w.y + w.height) {
          label = w.label;
          break;
        }
      }
    }
  }
  // Taken only after windows_mutex_ is released, so the two locks are never held together.
  std::lock_guard lock(active_mutex_);
  active_label_ = std::move(label);
}

void OverlayManager::apply_click_through() {
  bool result_shows = false;
  {
    std::lock_guard lock(state_mutex_);
    result_shows = state_.result.has_value();
  }
  const std::string active = active_label();
  for (const std::string& label : labels()) {
    if (auto window = app_.window(label)) {
      // Only the active monitor's window takes the pointer, and only while a result panel shows.
      // Every other window lets clicks pass through.
      window->set_ignore_cursor_events(!result_shows || label != active);
    }
  }
}

}  // namespace tarnix::overlay
