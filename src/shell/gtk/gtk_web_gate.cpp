// The GTK backend's tray icons, and the web half that waits for the first of them: the
// views put into the windows, the events to their pages and what the web half asks.

#include <cstdio>

#include "shell/assets.h"
#include "shell/gtk/gtk_backend_class.h"
#include "shell/gtk/session_bus.h"

namespace tarnix::shell::gtk {
namespace {

// How long the web views wait at most for the tray icon to register with the watcher that
// runs. Registering takes a few D-Bus round trips: tens of milliseconds, seconds only on a
// loaded machine under the sanitizers. A desktop without a watcher says so at once and its
// windows do not wait; this bound is for a watcher that never answers.
constexpr guint kTrayRegistrationBoundMs = 5000;
// Without a watcher the indicator draws its icon in the X tray a little later, once its own
// timer has run.
constexpr guint kFallbackIconMomentMs = 300;

}  // namespace

void GtkBackend::deliver_event(const std::string& label, const std::string& event,
                               const std::vector<std::uint64_t>& ids,
                               const std::string& payload_json) {
  WebWindow* w = find(label);
  // A page not loaded yet has no listeners.
  if (!w || !w->view) return;
  w->web->deliver_event(*w, event, ids, payload_json);
}

Outcome GtkBackend::create_tray(const TraySettings& settings) {
  Outcome outcome = Done{};
  const bool first = !tray_created_;
  auto indicator = gtk::make_indicator(*host_, settings, outcome, [this, first](bool) {
    if (first) open_web_gate();
  });
  tray_created_ = true;
  if (outcome) trays_[settings.id] = std::move(indicator);
  // The web views wait for the first tray icon to register, or to fail to; not at all
  // where no watcher runs for it to register with.
  if (first && outcome && web_ == nullptr && web_error_.empty()) {
    tray_pending_ = true;
    open_web_gate_after(kTrayRegistrationBoundMs);
    gtk::ask_whether_a_tray_watcher_runs(watcher_query_, [this](bool runs) {
      if (runs) return;
      // The icon is drawn in the desktop's own tray then, which the web half's first work
      // would hold up: it gets a moment first.
      for (auto& [id, tray] : trays_) gtk::indicator_has_no_host(*tray);
      open_web_gate_after(kFallbackIconMomentMs);
    });
  }
  return outcome;
}

void GtkBackend::open_web_gate_after(guint ms) {
  if (tray_bound_) g_source_remove(tray_bound_);
  tray_bound_ = g_timeout_add(
      ms,
      [](gpointer self) -> gboolean {
        static_cast<GtkBackend*>(self)->tray_bound_ = 0;
        static_cast<GtkBackend*>(self)->open_web_gate();
        return G_SOURCE_REMOVE;
      },
      this);
}

bool GtkBackend::set_tray_icon(const std::string& id, const Image& icon, bool as_template) {
  auto it = trays_.find(id);
  return it != trays_.end() && gtk::indicator_set_icon(*it->second, icon, as_template);
}

bool GtkBackend::set_tray_menu(const std::string& id, const Menu& menu) {
  auto it = trays_.find(id);
  return it != trays_.end() && gtk::indicator_set_menu(*it->second, menu);
}

bool GtkBackend::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
  auto it = trays_.find(id);
  return it != trays_.end() && gtk::indicator_set_tooltip(*it->second, tooltip);
}

// --- the web half ---
// Opens the web half once the tray icon has registered, has failed to, or has not
// answered in time, and puts the views in the windows built meanwhile.
void GtkBackend::open_web_gate() {
  if (!tray_pending_) return;
  tray_pending_ = false;
  if (tray_bound_) g_source_remove(tray_bound_);
  tray_bound_ = 0;
  std::vector<WindowSettings> waiting = std::move(waiting_views_);
  waiting_views_.clear();
  for (const WindowSettings& s : waiting) {
    WebWindow* w = find(s.label);
    if (w && !w->view && !add_view(*w, s)) break;
  }
  if (web_error_.empty()) {
    show_what_waited();
    return;
  }
  // Without web views there are no windows: the tray and the hotkeys go on.
  std::vector<GtkWindow*> viewless;
  for (const auto& [label, w] : windows_) {
    if (!w->view) viewless.push_back(w->window);
  }
  for (GtkWindow* window : viewless) gtk_widget_destroy(GTK_WIDGET(window));
}

void GtkBackend::show_what_waited() {
  std::vector<std::string> waited;
  for (const auto& [label, w] : windows_) {
    if (w->shown_later) waited.push_back(label);
  }
  // Showing runs handlers of ours that may close windows: each is looked up afresh.
  for (const std::string& label : waited) {
    WebWindow* w = find(label);
    if (!w || !w->shown_later) continue;
    const bool presented = std::exchange(w->presented_later, false);
    w->shown_later = false;
    if (presented) {
      present(*w);
    } else {
      show(*w);
    }
  }
}

bool GtkBackend::add_view(WebWindow& w, const WindowSettings& s) {
  if (!web_ && web_error_.empty()) {
    gtk::settle_accessibility_bus(instance_.bus());
    auto loaded = gtk::load_web_views(*this, options_.automation);
    if (loaded) {
      web_ = std::move(*loaded);
    } else {
      web_error_ = "the web views cannot be loaded: " + loaded.error();
      std::fprintf(stderr, "tarnix: %s; going on without windows\n", web_error_.c_str());
    }
  }
  if (!web_) return false;
  const WebWindow* related = nullptr;
  for (const auto& [label, other] : windows_) {
    if (other.get() != &w && other->view) {
      related = other.get();
      break;
    }
  }
  web_->add_view(w, s, related);
  return true;
}

// --- what the web half asks ---
BackendHost& GtkBackend::host() { return *host_; }

WebWindow* GtkBackend::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

AssetResponse GtkBackend::serve(std::string_view path) {
  const AppContext& ctx = host_->context();
  return serve_asset(ctx.assets, ctx.config.content_security_policy, path);
}

void GtkBackend::page_message(const std::string& label, bool our_origin, std::string_view text,
                              std::function<void(bool, std::string)> answer) {
  host_->page_message(label, our_origin, text, Reply(std::move(answer)));
}

void GtkBackend::set_parts(GtkWindow* window, std::vector<cairo_rectangle_int_t> parts) {
  see_through_.set_parts(window, std::move(parts));
}

}  // namespace tarnix::shell::gtk
