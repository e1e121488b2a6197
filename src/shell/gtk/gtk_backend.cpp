#include "shell/gtk/gtk_backend.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "shell/assets.h"
#include "shell/gtk/escape_grab.h"
#include "shell/gtk/gtk_parts.h"
#include "shell/gtk/page_parts.h"
#include "shell/gtk/see_through.h"
#include "shell/gtk/session_instance.h"

namespace tarnix::shell {
namespace {

using gtk::is_our_uri;

constexpr const char* kScheme = "tarnix";
constexpr const char* kBridgeName = "tarnix";
// The script world our own reads of a page run in, out of reach of the page's scripts.
constexpr const char* kOwnWorld = "tarnix-native";
// After it, a see-through page shows something else, and its parts are read again once
// its entry animation is over.
constexpr const char* kSeeThroughUpdateEvent = "overlay-update";
constexpr guint kEntryAnimationMs = 350;
// The page's own Escape handling decides what a press means.
constexpr const char* kEscapeScript = R"js((() => {
  const init = { key: 'Escape', code: 'Escape', bubbles: true, cancelable: true };
  const target = document.activeElement || document.body || document;
  target.dispatchEvent(new KeyboardEvent('keydown', init));
  target.dispatchEvent(new KeyboardEvent('keyup', init));
})())js";

struct WebWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  class GtkBackend* backend = nullptr;
  std::string bridge_token;  // held by the script of the view's top frame alone
  // The content size last set on a window the user cannot resize. GTK applies it only when
  // the window is next laid out, so the window's own size lags behind until then.
  std::optional<LogicalSize> content_size;
  bool see_through = false;
  bool clickable = false;  // since set_ignore_cursor_events(false)
  GCancellable* reads = nullptr;  // the reads of the page's parts under way
  guint reread_source = 0;        // the read after the entry animation
  GdkRectangle allocated{};       // the view's size when last read for it
  bool pauses_hotkeys = false;
  bool focused = false;  // has the keyboard focus, for a window that pauses the hotkeys
};

// One read of a see-through page's parts; the window is found again by its label.
struct PartsRead {
  class GtkBackend* backend;
  std::string label;
  bool settled = false;  // the read once an update's entry animation is over
};

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

class GtkBackend : public Backend {
 public:
  explicit GtkBackend(GtkOptions options)
      : options_(options), main_thread_(std::this_thread::get_id()), own_path_(started_from()) {}
  ~GtkBackend() override {
    trays_.clear();
    for (auto& [label, w] : windows_) {
      g_signal_handlers_disconnect_by_data(w->window, w.get());
      stop_reads(*w);
      gtk_widget_destroy(GTK_WIDGET(w->window));
      g_object_unref(w->content);
    }
    if (web_context_) g_object_unref(web_context_);
  }

  void attach(BackendHost& host) override {
    host_ = &host;
    // WebKit's DMABUF renderer stays on although it costs memory: without it a transparent
    // view blends each frame over the last, so the overlay keeps every pill it ever drew.
    web_context_ = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(web_context_, kScheme, &GtkBackend::serve, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started",
                       G_CALLBACK(&GtkBackend::on_automation_started), this);
    }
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
    std::vector<std::string> args = own_arguments();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(own_path_.c_str(), argv.data());
  }

  Outcome build_window(const WindowSettings& s) override {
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

    w->content = webkit_user_content_manager_new();
    w->bridge_token = gtk::bridge_token();
    WebKitUserScript* script = webkit_user_script_new(
        gtk::page_script(s.label, w->bridge_token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, our_pages_, nullptr);
    webkit_user_content_manager_add_script(w->content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, kBridgeName,
                                                                           nullptr);
    g_signal_connect(w->content, "script-message-with-reply-received::tarnix",
                     G_CALLBACK(&GtkBackend::on_message), w.get());

    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    // Every view joins the web process of a view that exists: one process for all pages.
    // A related view brings its web context with it.
    // WebKit refuses a related view that automation controls: a view a WebDriver session
    // drives has a web process of its own.
    const bool driven = options_.automation && s.automation_target;
    WebKitWebView* related =
        windows_.empty() || driven ? nullptr : windows_.begin()->second->view;
    w->view = WEBKIT_WEB_VIEW(
        related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                               "user-content-manager", w->content, "website-policies", policies,
                               nullptr)
                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                               "user-content-manager", w->content, "website-policies", policies,
                               "is-controlled-by-automation", gboolean{driven}, nullptr));
    g_object_unref(policies);
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    // Our pages never go back to an earlier page and draw nothing with WebGL.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (const char* console = g_getenv("TARNIX_PAGE_CONSOLE"); console && *console == '1') {
      webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    }
    if (s.transparent) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w->view, &clear);
    }
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), w.get());
    g_signal_connect(w->view, "permission-request", G_CALLBACK(&GtkBackend::on_permission),
                     w.get());
    g_signal_connect(w->view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), w.get());
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&GtkBackend::on_process_gone),
                     w.get());
    g_signal_connect(w->window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), w.get());
    if (s.pauses_hotkeys) {
      w->pauses_hotkeys = true;
      g_signal_connect(w->window, "notify::is-active", G_CALLBACK(&GtkBackend::on_active),
                       w.get());
      g_signal_connect(w->window, "unmap", G_CALLBACK(&GtkBackend::on_unmap), w.get());
    }
    // A page laid out anew in a window of another size shows its parts elsewhere.
    if (w->see_through) {
      g_signal_connect(w->view, "size-allocate", G_CALLBACK(&GtkBackend::on_resized), w.get());
    }

    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    // A see-through page shows nothing until it is sent something.
    if (!w->see_through) gtk_widget_show(GTK_WIDGET(w->view));
    std::string uri = std::string(kPageOrigin) + "/" + s.page;
    webkit_web_view_load_uri(w->view, uri.c_str());
    if (s.visible) gtk_widget_show(GTK_WIDGET(w->window));
    windows_[s.label] = std::move(w);
    return Done{};
  }

  std::vector<std::string> window_labels() override {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows_) out.push_back(label);
    return out;
  }
  bool has_window(const std::string& label) override { return windows_.contains(label); }

  bool show_window(const std::string& label) override {
    return with_window(label, [](WebWindow& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
  }
  bool hide_window(const std::string& label) override {
    return with_window(label, [](WebWindow& w) { gtk_widget_hide(GTK_WIDGET(w.window)); });
  }
  bool focus_window(const std::string& label) override {
    return with_window(label, [](WebWindow& w) {
      gtk_window_set_accept_focus(w.window, TRUE);
      gtk_window_present(w.window);
      gtk_widget_grab_focus(GTK_WIDGET(w.view));
    });
  }
  bool close_window(const std::string& label) override {
    return with_window(label, [](WebWindow& w) { gtk_window_close(w.window); });
  }
  bool is_window_visible(const std::string& label) override {
    WebWindow* w = find(label);
    return w && gtk_widget_get_visible(GTK_WIDGET(w->window));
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
        gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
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
    if (!w) return;
    if (w->see_through) wake(*w);
    const std::string message = gtk::dispatch_message(event, ids, payload_json);
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "message", "s", message.c_str());
    webkit_web_view_call_async_javascript_function(w->view, gtk::dispatch_function(), -1,
                                                   g_variant_dict_end(&arguments), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
    if (w->see_through && event == kSeeThroughUpdateEvent) {
      read_parts(*w);
      if (w->reread_source) g_source_remove(w->reread_source);
      w->reread_source = g_timeout_add_full(
          G_PRIORITY_DEFAULT, kEntryAnimationMs, &GtkBackend::on_reread,
          new PartsRead{this, w->label}, [](gpointer r) { delete static_cast<PartsRead*>(r); });
    }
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
    auto indicator = gtk::make_indicator(*host_, settings, outcome);
    if (outcome) trays_[settings.id] = std::move(indicator);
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
  WebWindow* find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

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
    w->backend->update_hotkey_focus();
  }

  // A hidden window may be told of its lost focus late, or not at all without a window
  // manager.
  static void on_unmap(GtkWidget*, WebWindow* w) {
    w->focused = false;
    w->backend->update_hotkey_focus();
  }

  // --- automation ---

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    GtkBackend* self) {
    const std::string& name = self->host_->context().config.product_name;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkBackend::on_automation_view),
                     self);
  }

  // The session's new browsing context is a window of ours, opened when it is not.
  // A session asks as soon as the program runs, maybe before it has started: what is queued
  // (the start-up, the onboarding window of a first start) runs first.
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, GtkBackend* self) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::optional<std::string> label;
    do {
      for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i) {
        g_main_context_iteration(nullptr, FALSE);
      }
      label = self->host_->automation_window();
      if (!label) g_usleep(10'000);
    } while (!label && std::chrono::steady_clock::now() < until);
    WebWindow* w = label ? self->find(*label) : nullptr;
    if (!w || !webkit_web_view_is_controlled_by_automation(w->view)) return nullptr;
    return w->view;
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
      if (!w->see_through || !w->clickable) continue;
      webkit_web_view_evaluate_javascript(w->view, kEscapeScript, -1, kOwnWorld, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  }

  // A see-through window that shows nothing keeps its place, but its view is hidden: WebKit
  // then lets go of the view's drawing buffers, each as large as the monitor, in both
  // processes. It starts so. Anything the page is sent shows the view again first, so that it
  // is drawn and counts as visible (a hidden page's microphone request would wait until it
  // is); it rests again once an update leaves nothing showing.
  static void rest(WebWindow& w) { gtk_widget_hide(GTK_WIDGET(w.view)); }
  static void wake(WebWindow& w) { gtk_widget_show(GTK_WIDGET(w.view)); }

  void read_parts(WebWindow& w, bool settled = false) {
    webkit_web_view_call_async_javascript_function(
        w.view, gtk::page_parts_script(), -1, nullptr, kOwnWorld, nullptr, w.reads,
        &GtkBackend::on_parts, new PartsRead{this, w.label, settled});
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

  static void on_resized(GtkWidget*, GdkRectangle* area, WebWindow* w) {
    if (area->width == w->allocated.width && area->height == w->allocated.height) return;
    w->allocated = *area;
    w->backend->read_parts(*w);
  }

  static gboolean on_reread(gpointer read_ptr) {
    auto* read = static_cast<PartsRead*>(read_ptr);
    if (WebWindow* w = read->backend->find(read->label)) {
      w->reread_source = 0;
      read->backend->read_parts(*w, /*settled=*/true);
    }
    return G_SOURCE_REMOVE;
  }

  static void on_parts(GObject* view, GAsyncResult* result, gpointer read_ptr) {
    std::unique_ptr<PartsRead> read(static_cast<PartsRead*>(read_ptr));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (error) {  // cancelled with its window, or the page's script failed
      g_error_free(error);
      return;
    }
    WebWindow* w = read->backend->find(read->label);
    if (w && value && jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      int width = 0, height = 0;
      gtk_window_get_size(w->window, &width, &height);
      if (w->content_size) {
        width = static_cast<int>(w->content_size->width);
        height = static_cast<int>(w->content_size->height);
      }
      if (auto parts = gtk::parse_page_parts(text, width, height)) {
        // Only the read after the last update has settled decides that nothing shows.
        if (parts->empty() && read->settled && !w->reread_source) rest(*w);
        read->backend->see_through_.set_parts(w->window, std::move(*parts));
      }
      g_free(text);
    }
    if (value) g_object_unref(value);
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

  // --- WebKit and GTK callbacks ---

  static void serve(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkBackend*>(self_ptr);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_our_uri(uri)) {
      GError* error =
          g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not an address of ours");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const AppContext& ctx = self->host_->context();
    AssetResponse answer = serve_asset(ctx.assets, ctx.config.content_security_policy,
                                       webkit_uri_scheme_request_get_path(request));
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    if (answer.content_security_policy) {
      soup_message_headers_append(headers, "Content-Security-Policy",
                                  answer.content_security_policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, WebWindow* w) {
    GtkBackend* self = w->backend;
    // The whole text, NUL bytes and all: the bridge refuses a call with more after a NUL.
    GBytes* bytes = jsc_value_is_string(message) ? jsc_value_to_string_as_bytes(message) : nullptr;
    gsize size = 0;
    const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    const std::string_view text = data ? std::string_view(data, size) : std::string_view();
    // Ours when the view shows our page and the message comes from its top frame, which
    // alone holds the token; any other frame's message is refused whatever the view shows.
    const char* page = webkit_web_view_get_uri(w->view);
    const std::optional<std::string_view> call = gtk::call_after_token(text, w->bridge_token);
    const bool ours = page && is_our_uri(page) && call;
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
    // The reply may come from any thread; WebKit is answered on the main thread.
    auto answer = [self, pending](bool ok, std::string body) {
      std::string json = ok ? "{\"ok\":true,\"value\":" + body + "}"
                            : nlohmann::json{{"ok", false}, {"error", body}}.dump(
                                  -1, ' ', false, nlohmann::json::error_handler_t::replace);
      auto finish = [pending, json] {
        JSCValue* value = jsc_value_new_string(pending->context, json.c_str());
        webkit_script_message_reply_return_value(pending->reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(pending->reply);
        g_object_unref(pending->context);
        delete pending;
      };
      if (self->is_main_thread()) {
        finish();
      } else {
        self->post(finish);  // when the loop has ended, the page goes with the process
      }
    };
    self->host_->page_message(w->label, ours, call.value_or(std::string_view()), Reply(answer));
    if (bytes) g_bytes_unref(bytes);
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, WebWindow*) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    if (is_our_uri(target) || target == "about:blank" || target == "about:srcdoc") {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, WebWindow*) {
    const char* page = webkit_web_view_get_uri(view);
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) && page && is_our_uri(page) &&
        webkit_user_media_permission_is_for_audio_device(
            WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request))) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, WebWindow* w) {
    if (event == WEBKIT_LOAD_COMMITTED) w->backend->host_->page_gone(w->label);
  }

  static void on_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, WebWindow* w) {
    w->backend->host_->page_gone(w->label);
  }

  static void on_destroy(GtkWidget*, WebWindow* w) {
    GtkBackend* self = w->backend;
    std::string label = w->label;
    auto it = self->windows_.find(label);
    if (it == self->windows_.end()) return;
    std::unique_ptr<WebWindow> gone = std::move(it->second);
    self->windows_.erase(it);
    stop_reads(*gone);
    self->see_through_.remove(gone->window);
    self->update_escape_grab();
    self->update_hotkey_focus();
    g_object_unref(gone->content);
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
  WebKitWebContext* web_context_ = nullptr;
  const char* our_pages_[2] = {"tarnix://localhost/*", nullptr};
  std::map<std::string, std::unique_ptr<WebWindow>> windows_;
  std::map<std::string, gtk::IndicatorPtr> trays_;
  std::atomic<bool> ended_ = false;
  std::atomic<bool> restart_ = false;
  bool running_ = false;
  bool closing_ = false;
  int exit_code_ = 0;
  ActivationPolicy policy_ = ActivationPolicy::Regular;
  gtk::SessionInstance instance_;
  gtk::SeeThroughWindows see_through_;
  gtk::EscapeGrab escape_{[this] { on_escape(); }};
};

}  // namespace

Result<std::unique_ptr<Backend>, std::string> make_gtk_backend(GtkOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return unexpected(std::string("cannot open the display"));
  }
  return std::unique_ptr<Backend>(std::make_unique<GtkBackend>(options));
}

}  // namespace tarnix::shell
