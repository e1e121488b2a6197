#include "shell/gtk/gtk_backend.h"

#include <unistd.h>

#include <cstdio>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtk/gtk.h>
#include "shell/assets.h"
#include "shell/gtk/escape_grab.h"
#include "shell/gtk/gtk_parts.h"
#include "shell/gtk/see_through.h"
#include "shell/gtk/session_bus.h"
#include "shell/gtk/session_instance.h"
#include "shell/gtk/web_views.h"

namespace tarnix::shell {
namespace {

using gtk::WebWindow;

// How long the web views wait at most for the tray icon to register with the watcher that
// runs. Registering takes a few D-Bus round trips: tens of milliseconds, seconds only on a
// loaded machine under the sanitizers. A desktop without a watcher says so at once and its
// windows do not wait; this bound is for a watcher that never answers.
constexpr guint kTrayRegistrationBoundMs = 5000;

class GtkBackend : public Backend, gtk::WebSide {
 public:
  GtkBackend(GtkOptions options, GDBusConnection* bus)
      : options_(options),
        main_thread_(std::this_thread::get_id()),
        own_path_(started_from()),
        instance_(bus) {}
  ~GtkBackend() override {
    trays_.clear();
    for (auto& [label, w] : windows_) {
      g_signal_handlers_disconnect_by_data(w->window, w.get());
      stop_reads(*w);
      gtk_widget_destroy(GTK_WIDGET(w->window));
      if (w->content) g_object_unref(w->content);
    }
    if (tray_bound_) g_source_remove(tray_bound_);
    g_cancellable_cancel(watcher_query_);
    g_object_unref(watcher_query_);
  }

  void attach(BackendHost& host) override {
    host_ = &host;
    const Image& icon = host.context().default_window_icon;
    if (icon.width && icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
          icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
          static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
      gtk_window_set_default_icon(pixbuf);
      g_object_unref(pixbuf);
    }
  }

  std::optional<int> run() override {
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<GtkBackend*>(self)->host_->loop_ready();
          return G_SOURCE_REMOVE;
        },
        this);
    running_ = true;
    gtk_main();
    running_ = false;
    return exit_code_;
  }

  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  bool post(std::function<void()> task) override {
    if (ended_) return false;
    auto* held = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
  }

  // The teardown runs from the loop, never inside the signal (a menu click, a page's
  // command) that asked for it.
  void quit(int code) override {
    if (!running_) {
      if (restart_) {
        exec_self();
        std::exit(1);  // it could not start again
      }
      std::exit(code);
    }
    if (ended_.exchange(true)) return;
    exit_code_ = code;
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<GtkBackend*>(self)->close_everything();
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  InstanceClaim claim_instance(const std::string& app_id) override {
    return instance_.claim(app_id, [this] {
      if (!ended_) host_->another_start();
    });
  }

  // The same way out as quit(0): the program's clean-up at exit runs before exec_self.
  void restart() override {
    if (!ended_) restart_ = true;
    quit(0);
  }
  bool restart_requested() const override { return restart_; }

  void exec_self() override {
    instance_.release();  // for the program started again
    gtk::restore_session_bus();
    std::vector<std::string> args = own_arguments();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(own_path_.c_str(), argv.data());
  }

  Outcome build_window(const WindowSettings& s) override {
    if (!web_error_.empty()) return unexpected(web_error_);
    auto w = std::make_unique<WebWindow>();
    w->label = s.label;
    w->backend = this;
    w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(w->window, s.title.c_str());
    if (s.inner_size) {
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
      w->reads = g_cancellable_new();
    }

    g_signal_connect(w->window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), w.get());
    if (s.pauses_hotkeys) {
      w->pauses_hotkeys = true;
      g_signal_connect(w->window, "notify::is-active", G_CALLBACK(&GtkBackend::on_active), w.get());
      g_signal_connect(w->window, "unmap", G_CALLBACK(&GtkBackend::on_unmap), w.get());
    }
    WebWindow& built = *w;
    windows_[s.label] = std::move(w);
    // The view comes once the tray icon is up; the window is there at once, for every call
    // that follows.
    if (tray_pending_) {
      waiting_views_.push_back(s);
    } else if (!add_view(built, s)) {
      gtk_widget_destroy(GTK_WIDGET(built.window));
      return unexpected(web_error_);
    }
    if (s.visible) show(built);
    return Done{};
  }

  std::vector<std::string> window_labels() override {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows_) out.push_back(label);
    return out;
  }
  bool has_window(const std::string& label) override { return windows_.contains(label); }

  bool show_window(const std::string& label) override {
    return with_window(label, [this](WebWindow& w) { show(w); });
  }
  bool hide_window(const std::string& label) override {
    return with_window(label, [](WebWindow& w) {
      w.shown_later = w.presented_later = false;
      gtk_widget_hide(GTK_WIDGET(w.window));
    });
  }
  bool focus_window(const std::string& label) override {
    return with_window(label, [this](WebWindow& w) { present(w); });
  }
  bool close_window(const std::string& label) override {
    return with_window(label, [](WebWindow& w) { gtk_window_close(w.window); });
  }
  bool is_window_visible(const std::string& label) override {
    WebWindow* w = find(label);
    return w && (w->shown_later || gtk_widget_get_visible(GTK_WIDGET(w->window)));
  }
  std::optional<std::string> window_title(const std::string& label) override {
    WebWindow* w = find(label);
    if (!w) return std::nullopt;
    const char* title = gtk_window_get_title(w->window);
    return std::string(title ? title : "");
  }
  std::optional<LogicalSize> window_inner_size(const std::string& label) override {
    WebWindow* w = find(label);
    if (!w) return std::nullopt;
    int width = 0, height = 0;
    gtk_window_get_size(w->window, &width, &height);
    return LogicalSize{double(width), double(height)};
  }
  bool set_ignore_cursor_events(const std::string& label, bool ignore) override {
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
  bool set_content_size(const std::string& label, LogicalSize size) override {
    return with_window(label, [size](WebWindow& w) {
      const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);
      if (gtk_window_get_resizable(w.window)) {
        gtk_window_resize(w.window, width, height);
      } else {
        w.content_size = size;
        // A window the user cannot resize takes the size its content asks for and ignores
        // gtk_window_resize. A see-through window asks for it itself: its view may be hidden.
        if (w.view) gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
        if (w.see_through) gtk_widget_set_size_request(GTK_WIDGET(w.window), width, height);
      }
    });
  }
  bool set_frame_origin(const std::string& label, LogicalPosition origin) override {
    auto primary = primary_monitor();
    if (!primary) return false;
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
      gtk_window_move(w.window, static_cast<int>(origin.x),
                      static_cast<int>(screen_height - origin.y - height));
    });
  }
  bool set_on_all_workspaces(const std::string& label) override {
    return with_window(label, [](WebWindow& w) {
      gtk_window_stick(w.window);
      gtk_window_set_skip_taskbar_hint(w.window, TRUE);
      gtk_window_set_skip_pager_hint(w.window, TRUE);
    });
  }
  bool set_floating_level(const std::string& label) override {
    return with_window(label, [](WebWindow& w) { gtk_window_set_keep_above(w.window, TRUE); });
  }
  bool order_front_regardless(const std::string& label) override {
    return with_window(label, [](WebWindow& w) {
      if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window))) {
        gdk_window_raise(native);
      }
    });
  }

  void deliver_event(const std::string& label, const std::string& event,
                     const std::vector<std::uint64_t>& ids,
                     const std::string& payload_json) override {
    WebWindow* w = find(label);
    // A page not loaded yet has no listeners.
    if (!w || !w->view) return;
    w->web->deliver_event(*w, event, ids, payload_json);
  }

  std::vector<Monitor> monitors() override {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      out.push_back(describe(gdk_display_get_monitor(display, i)));
    }
    return out;
  }

  std::optional<Monitor> primary_monitor() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) {
      monitor = gdk_display_get_monitor(display, 0);
    }
    if (!monitor) return std::nullopt;
    return describe(monitor);
  }

  std::optional<PhysicalPosition> cursor_position() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return PhysicalPosition{x * scale, y * scale};
  }

  Outcome create_tray(const TraySettings& settings) override {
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
      tray_bound_ = g_timeout_add(
          kTrayRegistrationBoundMs,
          [](gpointer self) -> gboolean {
            static_cast<GtkBackend*>(self)->tray_bound_ = 0;
            static_cast<GtkBackend*>(self)->open_web_gate();
            return G_SOURCE_REMOVE;
          },
          this);
      gtk::ask_whether_a_tray_watcher_runs(watcher_query_, [this](bool runs) {
        if (!runs) open_web_gate();
      });
    }
    return outcome;
  }
  bool has_tray(const std::string& id) override { return trays_.contains(id); }
  bool set_tray_icon(const std::string& id, const Image& icon, bool as_template) override {
    auto it = trays_.find(id);
    return it != trays_.end() && gtk::indicator_set_icon(*it->second, icon, as_template);
  }
  bool set_tray_menu(const std::string& id, const Menu& menu) override {
    auto it = trays_.find(id);
    return it != trays_.end() && gtk::indicator_set_menu(*it->second, menu);
  }
  bool set_tray_tooltip(const std::string& id, const std::string& tooltip) override {
    auto it = trays_.find(id);
    return it != trays_.end() && gtk::indicator_set_tooltip(*it->second, tooltip);
  }

  // X11 has no Dock: the policy only tells whether the program shows as a regular
  // application, which its windows already do.
  bool set_activation_policy(ActivationPolicy policy) override {
    policy_ = policy;
    return true;
  }

  std::unique_ptr<UrlOpener> make_url_opener() override { return gtk::make_url_opener(); }
  std::unique_ptr<Dialogs> make_dialogs() override { return gtk::make_dialogs(); }
  std::unique_ptr<Clipboard> make_clipboard() override { return gtk::make_clipboard(); }
  std::unique_ptr<GlobalHotkeys> make_global_hotkeys() override {
    return gtk::make_global_hotkeys();
  }
  std::unique_ptr<LaunchAtLogin> make_launch_at_login(
      const std::vector<std::string>& args) override {
    std::string name = host_->context().config.product_name;
    for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
    return gtk::make_xdg_autostart(name, args);
  }

 private:
  template <class F>
  bool with_window(const std::string& label, F f) {
    WebWindow* w = find(label);
    if (!w) return false;
    f(*w);
    return true;
  }

  static Monitor describe(GdkMonitor* monitor) {
    GdkRectangle area{};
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

  void update_hotkey_focus() {
    bool focused = false;
    for (const auto& [label, w] : windows_) focused = focused || (w->pauses_hotkeys && w->focused);
    if (focused == hotkey_window_focused_) return;
    hotkey_window_focused_ = focused;
    host_->hotkey_window_focus(focused);
  }

  static void on_active(GtkWindow* window, GParamSpec*, WebWindow* w) {
    w->focused = gtk_window_is_active(window) && gtk_widget_get_mapped(GTK_WIDGET(window));
    owner(w)->update_hotkey_focus();
  }

  // A hidden window may be told of its lost focus late, or not at all without a window
  // manager.
  static void on_unmap(GtkWidget*, WebWindow* w) {
    w->focused = false;
    owner(w)->update_hotkey_focus();
  }

  // --- see-through windows ---

  // Only a see-through window that takes the pointer shows a result: Escape is ours while
  // one does.
  void update_escape_grab() {
    bool wanted = false;
    for (const auto& [label, w] : windows_) wanted = wanted || (w->see_through && w->clickable);
    escape_.hold(wanted);
  }

  void on_escape() {
    for (const auto& [label, w] : windows_) {
      if (!w->see_through || !w->clickable || !w->view) continue;
      w->web->press_escape(*w);
    }
  }

  static void stop_reads(WebWindow& w) {
    if (w.reread_source) g_source_remove(w.reread_source);
    w.reread_source = 0;
    if (w.reads) {
      g_cancellable_cancel(w.reads);
      g_object_unref(w.reads);
      w.reads = nullptr;
    }
  }

  void close_everything() {
    closing_ = true;
    trays_.clear();
    while (!windows_.empty()) {
      gtk_widget_destroy(GTK_WIDGET(windows_.begin()->second->window));
    }
  }

  // The path the program was started from, read at start: after an update has replaced the
  // application folder, /proc/self/exe still names the old program, the path the new one.
  static std::string started_from() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return "/proc/self/exe";
    path.resize(static_cast<std::size_t>(n));
    return path;
  }

  static std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    return args;
  }

  // A window's first showing styles and draws it, which takes the main thread long enough
  // to hold up the tray icon's registration: until the tray has settled, windows are shown
  // later.
  void show(WebWindow& w) {
    if (tray_pending_) {
      w.shown_later = true;
    } else {
      gtk_widget_show(GTK_WIDGET(w.window));
    }
  }
  void present(WebWindow& w) {
    if (tray_pending_) {
      w.shown_later = w.presented_later = true;
      return;
    }
    gtk_window_set_accept_focus(w.window, TRUE);
    gtk_window_present(w.window);
    if (w.view) gtk_widget_grab_focus(GTK_WIDGET(w.view));
  }

  // --- the web half ---

  // Opens the web half once the tray icon has registered, has failed to, or has not
  // answered in time, and puts the views in the windows built meanwhile.
  void open_web_gate() {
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

  void show_what_waited() {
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

  bool add_view(WebWindow& w, const WindowSettings& s) {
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
    if (w.content_size && !gtk_window_get_resizable(w.window)) {
      gtk_widget_set_size_request(GTK_WIDGET(w.view), static_cast<int>(w.content_size->width),
                                  static_cast<int>(w.content_size->height));
    }
    if (gtk_window_is_active(w.window)) gtk_widget_grab_focus(GTK_WIDGET(w.view));
    return true;
  }

  // --- what the web half asks ---

  BackendHost& host() override { return *host_; }
  WebWindow* find(const std::string& label) override {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  AssetResponse serve(std::string_view path) override {
    const AppContext& ctx = host_->context();
    return serve_asset(ctx.assets, ctx.config.content_security_policy, path);
  }
  void page_message(const std::string& label, bool our_origin, std::string_view text,
                    std::function<void(bool, std::string)> answer) override {
    host_->page_message(label, our_origin, text, Reply(std::move(answer)));
  }
  void set_parts(GtkWindow* window, std::vector<cairo_rectangle_int_t> parts) override {
    see_through_.set_parts(window, std::move(parts));
  }

  // --- GTK callbacks ---

  static GtkBackend* owner(WebWindow* w) { return static_cast<GtkBackend*>(w->backend); }

  static void on_destroy(GtkWidget*, WebWindow* w) {
    GtkBackend* self = owner(w);
    std::string label = w->label;
    auto it = self->windows_.find(label);
    if (it == self->windows_.end()) return;
    std::unique_ptr<WebWindow> gone = std::move(it->second);
    self->windows_.erase(it);
    stop_reads(*gone);
    self->see_through_.remove(gone->window);
    self->update_escape_grab();
    self->update_hotkey_focus();
    if (gone->content) g_object_unref(gone->content);
    std::erase_if(self->waiting_views_, [&](const WindowSettings& s) { return s.label == label; });
    self->host_->page_gone(label);
    if (self->windows_.empty() && !self->closing_ && self->host_->exit_requested(std::nullopt)) {
      self->quit(0);
    }
  }

  BackendHost* host_ = nullptr;
  const GtkOptions options_;
  bool hotkey_window_focused_ = false;
  std::thread::id main_thread_;
  const std::string own_path_;  // what a restart runs
  std::map<std::string, std::unique_ptr<WebWindow>> windows_;
  std::map<std::string, gtk::IndicatorPtr> trays_;
  std::atomic<bool> ended_ = false;
  std::atomic<bool> restart_ = false;
  std::atomic<bool> running_ = false;  // quit() and restart() come from any thread
  bool closing_ = false;
  int exit_code_ = 0;
  ActivationPolicy policy_ = ActivationPolicy::Regular;
  gtk::SessionInstance instance_;
  gtk::SeeThroughWindows see_through_;
  gtk::EscapeGrab escape_{[this] { on_escape(); }};
  // The web half, loaded once the first tray icon is up; until then the windows built wait
  // for their views.
  std::unique_ptr<gtk::WebViews> web_;
  std::string web_error_;  // why it could not be loaded
  bool tray_created_ = false;
  bool tray_pending_ = false;
  guint tray_bound_ = 0;
  GCancellable* watcher_query_ = g_cancellable_new();  // whether a tray watcher runs
  std::vector<WindowSettings> waiting_views_;
};

}  // namespace

Result<std::unique_ptr<Backend>, std::string> make_gtk_backend(GtkOptions options) {
  // Before GTK starts, which asks the bus too.
  GDBusConnection* bus = gtk::connect_session_bus();
  if (!gtk_init_check(nullptr, nullptr)) {
    if (bus) g_object_unref(bus);
    return unexpected(std::string("cannot open the display"));
  }
  return std::unique_ptr<Backend>(std::make_unique<GtkBackend>(options, bus));
}

}  // namespace tarnix::shell
