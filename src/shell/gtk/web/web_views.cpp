// The web half of the GTK backend, built as a module of its own (tarnix-web.so): the one web
// context with our scheme, the web views in the windows, the page bridge and the reads of a
// see-through page's parts. Only this file calls WebKit.

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/gtk_parts.h"
#include "shell/gtk/page_parts.h"
#include "shell/gtk/web_views.h"

namespace tarnix::shell::gtk {
namespace {

constexpr const char* kScheme = "tarnix";
constexpr const char* kBridgeName = "tarnix";
// The script world our own reads of a page run in, out of reach of the page's scripts.
constexpr const char* kOwnWorld = "tarnix-native";
// After it, a see-through page shows something else, and its parts are read again once
// its entry animation is over.
constexpr const char* kSeeThroughUpdateEvent = "overlay-update";
constexpr guint kEntryAnimationMs = 350;
// A see-through view's renderer under a compositing manager: WebKit's own choice.
constexpr const char* kAcceleratedPolicy = "tarnix-accelerated-policy";
// The page's own Escape handling decides what a press means.
constexpr const char* kEscapeScript = R"js((() => {
  const init = { key: 'Escape', code: 'Escape', bubbles: true, cancelable: true };
  const target = document.activeElement || document.body || document;
  target.dispatchEvent(new KeyboardEvent('keydown', init));
  target.dispatchEvent(new KeyboardEvent('keyup', init));
})())js";

// A page whose web process ended is loaded again at once, then after a delay that doubles
// with each end that comes soon after the reload before it, up to a bound: a page that
// brings its process down every time is not reloaded in a tight loop.
constexpr gint64 kQuickEndUs = 30'000'000;
constexpr guint kFirstReloadDelayMs = 500;
constexpr guint kLongestReloadDelayMs = 60'000;

guint reload_delay_ms(int quick_ends) {
  if (quick_ends <= 0) return 0;
  guint delay = kFirstReloadDelayMs;
  for (int i = 1; i < quick_ends && delay < kLongestReloadDelayMs; ++i) delay *= 2;
  return std::min(delay, kLongestReloadDelayMs);
}

// Work that comes later for a window's view (a read of a see-through page's parts, a
// reload); the window is found again by its label.
struct ViewTask {
  class WebKitViews* backend;
  std::string label;
  bool settled = false;  // a read once an update's entry animation is over
};

void delete_task(gpointer task) { delete static_cast<ViewTask*>(task); }

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

class WebKitViews final : public WebViews {
 public:
  WebKitViews(WebSide& side, bool automation) : side_(side), automation_(automation) {
    web_context_ = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(web_context_, kScheme, &WebKitViews::serve, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    if (automation_) {
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started",
                       G_CALLBACK(&WebKitViews::on_automation_started), this);
    }
  }
  ~WebKitViews() override { g_object_unref(web_context_); }

  void add_view(WebWindow& window, const WindowSettings& s, const WebWindow* related_window) override {
    WebWindow* w = &window;
    w->web = this;
    built_[s.label] = s;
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
                     G_CALLBACK(&WebKitViews::on_message), w);

    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    // Every view joins the web process of a view that exists: one process for all pages.
    // A related view brings its web context with it.
    // WebKit refuses a related view that automation controls: a view a WebDriver session
    // drives has a web process of its own.
    const bool driven = automation_ && s.automation_target;
    WebKitWebView* related = !related_window || driven ? nullptr : related_window->view;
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
      g_object_set_data(G_OBJECT(w->view), kAcceleratedPolicy,
                        GINT_TO_POINTER(webkit_settings_get_hardware_acceleration_policy(settings)));
      follow_compositing(gtk_widget_get_screen(GTK_WIDGET(w->window)), w->view);
      g_signal_connect_object(gtk_widget_get_screen(GTK_WIDGET(w->window)), "composited-changed",
                              G_CALLBACK(&WebKitViews::follow_compositing), w->view,
                              GConnectFlags{});
    }
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&WebKitViews::on_decide_policy), w);
    g_signal_connect(w->view, "permission-request", G_CALLBACK(&WebKitViews::on_permission), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(&WebKitViews::on_load_changed), w);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&WebKitViews::on_process_gone),
                     w);
    // A page laid out anew in a window of another size shows its parts elsewhere.
    if (w->see_through) {
      g_signal_connect(w->view, "size-allocate", G_CALLBACK(&WebKitViews::on_resized), w);
    }

    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    if (w->content_size && !gtk_window_get_resizable(w->window)) {
      gtk_widget_set_size_request(GTK_WIDGET(w->view), static_cast<int>(w->content_size->width),
                                  static_cast<int>(w->content_size->height));
    }
    // A see-through page shows nothing until it is sent something.
    if (!w->see_through) gtk_widget_show(GTK_WIDGET(w->view));
    if (gtk_window_is_active(w->window)) gtk_widget_grab_focus(GTK_WIDGET(w->view));
    std::string uri = std::string(kPageOrigin) + "/" + s.page;
    webkit_web_view_load_uri(w->view, uri.c_str());
  }

  void deliver_event(WebWindow& window, const std::string& event,
                     const std::vector<std::uint64_t>& ids,
                     const std::string& payload_json) override {
    WebWindow* w = &window;
    if (w->see_through) wake(*w);
    const std::string message = gtk::dispatch_message(event, ids, payload_json);
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "message", "s", message.c_str());
    // WebKit reads the arguments but does not take the floating reference: ours to let go.
    GVariant* packed = g_variant_ref_sink(g_variant_dict_end(&arguments));
    webkit_web_view_call_async_javascript_function(w->view, gtk::dispatch_function(), -1, packed,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
    g_variant_unref(packed);
    if (w->see_through && event == kSeeThroughUpdateEvent) {
      read_parts(*w);
      if (w->reread_source) g_source_remove(w->reread_source);
      w->reread_source = g_timeout_add_full(
          G_PRIORITY_DEFAULT, kEntryAnimationMs, &WebKitViews::on_reread,
          new ViewTask{this, w->label}, &delete_task);
    }
  }

  void press_escape(WebWindow& w) override {
    webkit_web_view_evaluate_javascript(w.view, kEscapeScript, -1, kOwnWorld, nullptr, nullptr,
                                        nullptr, nullptr);
  }

 private:
  WebWindow* find(const std::string& label) { return side_.find(label); }

  static WebKitViews* of(WebWindow* w) { return static_cast<WebKitViews*>(w->web); }

  // --- automation ---

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    WebKitViews* self) {
    const std::string& name = self->side_.host().context().config.product_name;
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&WebKitViews::on_automation_view),
                     self);
  }

  // The session's new browsing context is a window of ours, opened when it is not.
  // A session asks as soon as the program runs, maybe before it has started: what is queued
  // (the start-up, the onboarding window of a first start) runs first.
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, WebKitViews* self) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::optional<std::string> label;
    do {
      for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i) {
        g_main_context_iteration(nullptr, FALSE);
      }
      label = self->side_.host().automation_window();
      if (!label) g_usleep(10'000);
    } while (!label && std::chrono::steady_clock::now() < until);
    WebWindow* w = label ? self->find(*label) : nullptr;
    if (!w || !w->view || !webkit_web_view_is_controlled_by_automation(w->view)) return nullptr;
    return w->view;
  }

  // --- see-through windows ---

  // Where no compositing manager runs, WebKit's accelerated renderer draws a see-through
  // view as one black box: WebKit's own painter draws it there. That painter keeps what it
  // drew before under a transparent page's pixels, so the view is opaque black there, which
  // is what the window shows behind the page anyway. Under a compositing manager that
  // painter blends each frame of a transparent view over the last, so the accelerated
  // renderer draws it there, on a transparent background.
  static void follow_compositing(GdkScreen* screen, WebKitWebView* view) {
    const bool composited = gdk_screen_is_composited(screen);
    const auto accelerated = static_cast<WebKitHardwareAccelerationPolicy>(
        GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), kAcceleratedPolicy)));
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(view),
        composited ? accelerated : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    const GdkRGBA background{0, 0, 0, composited ? 0.0 : 1.0};
    webkit_web_view_set_background_color(view, &background);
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
        &WebKitViews::on_parts, new ViewTask{this, w.label, settled});
  }

  static void on_resized(GtkWidget*, GdkRectangle* area, WebWindow* w) {
    if (area->width == w->allocated.width && area->height == w->allocated.height) return;
    w->allocated = *area;
    of(w)->read_parts(*w);
  }

  static gboolean on_reread(gpointer read_ptr) {
    auto* read = static_cast<ViewTask*>(read_ptr);
    if (WebWindow* w = read->backend->find(read->label)) {
      w->reread_source = 0;
      read->backend->read_parts(*w, /*settled=*/true);
    }
    return G_SOURCE_REMOVE;
  }

  static void on_parts(GObject* view, GAsyncResult* result, gpointer read_ptr) {
    std::unique_ptr<ViewTask> read(static_cast<ViewTask*>(read_ptr));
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
        read->backend->side_.set_parts(w->window, std::move(*parts));
      }
      g_free(text);
    }
    if (value) g_object_unref(value);
  }

  // --- WebKit callbacks ---

  static void serve(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<WebKitViews*>(self_ptr);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_our_uri(uri)) {
      GError* error =
          g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not an address of ours");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    AssetResponse answer = self->side_.serve(webkit_uri_scheme_request_get_path(request));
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
    WebKitViews* self = of(w);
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
    WebSide* side = &self->side_;
    auto answer = [side, pending](bool ok, std::string body) {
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
      if (side->is_main_thread()) {
        finish();
      } else {
        side->post(finish);  // when the loop has ended, the page goes with the process
      }
    };
    self->side_.page_message(w->label, ours, call.value_or(std::string_view()), answer);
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
    if (event != WEBKIT_LOAD_COMMITTED) return;
    of(w)->side_.host().page_gone(w->label);
    if (std::exchange(w->reloading, false)) of(w)->side_.host().page_reloaded(w->label);
  }

  // The page is gone with its process (killed, out of memory, a cache it could not write):
  // what it showed is taken off the screen, and the window gets a new view of its page, in
  // the new process that the other views, whose process this was too, join.
  static void on_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                              WebWindow* w) {
    WebKitViews* self = of(w);
    self->side_.host().page_gone(w->label);
    w->reloading = false;
    if (w->see_through) {
      if (w->reread_source) g_source_remove(w->reread_source);
      w->reread_source = 0;
      self->side_.set_parts(w->window, {});
      rest(*w);
    }
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ended on purpose
    const gint64 now = g_get_monotonic_time();
    const bool quick = w->reloaded_at != 0 && now - w->reloaded_at < kQuickEndUs;
    w->quick_process_ends = quick ? w->quick_process_ends + 1 : 0;
    if (w->reload_source) g_source_remove(w->reload_source);
    w->reload_source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, reload_delay_ms(w->quick_process_ends), &WebKitViews::on_reload,
        new ViewTask{self, w->label}, &delete_task);
  }

  static gboolean on_reload(gpointer task_ptr) {
    auto* task = static_cast<ViewTask*>(task_ptr);
    if (WebWindow* w = task->backend->find(task->label)) {
      w->reload_source = 0;
      task->backend->recreate_view(*w);
    }
    return G_SOURCE_REMOVE;
  }

  // A view reloaded by itself would get a web process of its own: a new view, related to
  // another of ours, joins the process that view has or is given.
  void recreate_view(WebWindow& w) {
    auto built = built_.find(w.label);
    if (built == built_.end()) return;
    const WebWindow* related = nullptr;
    for (const auto& [label, settings] : built_) {
      const WebWindow* other = label == w.label ? nullptr : find(label);
      if (other && other->view) {
        related = other;
        break;
      }
    }
    gtk_widget_destroy(GTK_WIDGET(w.view));
    g_object_unref(w.content);
    w.view = nullptr;
    w.content = nullptr;
    w.allocated = {};
    w.reloaded_at = g_get_monotonic_time();
    w.reloading = true;
    add_view(w, built->second, related);
  }

  WebSide& side_;
  const bool automation_;
  WebKitWebContext* web_context_ = nullptr;
  // How each window's view was built, to build it again after its web process ended.
  std::map<std::string, WindowSettings, std::less<>> built_;
  const char* our_pages_[2] = {"tarnix://localhost/*", nullptr};
};

}  // namespace
}  // namespace tarnix::shell::gtk

extern "C" __attribute__((visibility("default"))) tarnix::shell::gtk::WebViews*
tarnix_make_web_views(tarnix::shell::gtk::WebSide& side, bool automation) {
  return new tarnix::shell::gtk::WebKitViews(side, automation);
}
