/*
 * Declares the GTK backend, which implements the shell's Backend interface and also, privately,
 * WebSide. Its members are defined across several source files. The loop runs on the thread that
 * built the backend. quit and restart may be called from any thread, so their flags are atomic,
 * and quit hands the teardown to the loop as an idle task. Windows are kept in windows_ by label,
 * and the single-window operations share with_window.
 */
#pragma once

// The GTK backend's class, for the files that implement it, one concern each: the loop,
// the instance and the restart (gtk_backend.cpp), the windows (gtk_windows.cpp), the tray
// icon and the web half behind it (gtk_web_gate.cpp).

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "shell/backend.h"
#include "shell/gtk/escape_grab.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/gtk_parts.h"
#include "shell/gtk/see_through.h"
#include "shell/gtk/session_instance.h"
#include "shell/gtk/web_views.h"

namespace tarnix::shell::gtk {

class GtkBackend : public Backend, WebSide {
 public:
  GtkBackend(GtkOptions options, GDBusConnection* bus);
  ~GtkBackend() override;
  void attach(BackendHost& host) override;
  std::optional<int> run() override;
  // True only on the thread that ran the constructor, which gtk_backend.h makes the main thread.
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  // Refuses the task with false once ended_ is set. Otherwise it moves the task to the heap and
  // queues it as a default-priority idle source, whose destroy notify deletes it after its one
  // run.
  bool post(std::function<void()> task) override;
  // With no loop running, it exits the process at once, or execs the program again when a restart
  // was asked. Once the loop runs, only the first call counts: it stores the exit code for run and
  // queues close_everything, then gtk_main_quit.
  void quit(int code) override;
  InstanceClaim claim_instance(const std::string& app_id) override;
  // Sets restart_ only while the program is not yet ending, then goes the same way as quit(0). A
  // restart asked after a quit therefore just quits.
  void restart() override;
  bool restart_requested() const override { return restart_; }
  // Releases the instance claim and restores the session bus, then calls execv on own_path_ with
  // the arguments read back from /proc/self/cmdline. It returns only when execv fails.
  void exec_self() override;
  Outcome build_window(const WindowSettings& s) override;
  std::vector<std::string> window_labels() override;
  bool has_window(const std::string& label) override { return windows_.contains(label); }
  bool show_window(const std::string& label) override;
  bool hide_window(const std::string& label) override;
  bool focus_window(const std::string& label) override;
  bool close_window(const std::string& label) override;
  bool is_window_visible(const std::string& label) override;
  std::optional<std::string> window_title(const std::string& label) override;
  std::optional<LogicalSize> window_inner_size(const std::string& label) override;
  bool set_ignore_cursor_events(const std::string& label, bool ignore) override;
  bool set_content_size(const std::string& label, LogicalSize size) override;
  bool set_frame_origin(const std::string& label, LogicalPosition origin) override;
  bool set_on_all_workspaces(const std::string& label) override;
  bool set_floating_level(const std::string& label) override;
  bool order_front_regardless(const std::string& label) override;
  void deliver_event(const std::string& label, const std::string& event,
                     const std::vector<std::uint64_t>& ids,
                     const std::string& payload_json) override;
  std::vector<Monitor> monitors() override;
  std::optional<Monitor> primary_monitor() override;
  std::optional<PhysicalPosition> cursor_position() override;
  Outcome create_tray(const TraySettings& settings) override;
  bool has_tray(const std::string& id) override { return trays_.contains(id); }
  bool set_tray_icon(const std::string& id, const Image& icon, bool as_template) override;
  bool set_tray_menu(const std::string& id, const Menu& menu) override;
  bool set_tray_tooltip(const std::string& id, const std::string& tooltip) override;
  bool set_activation_policy(ActivationPolicy policy) override;
  std::unique_ptr<UrlOpener> make_url_opener() override { return gtk::make_url_opener(); }
  std::unique_ptr<Dialogs> make_dialogs() override { return gtk::make_dialogs(); }
  std::unique_ptr<Clipboard> make_clipboard() override { return gtk::make_clipboard(); }
  std::unique_ptr<GlobalHotkeys> make_global_hotkeys() override;
  std::unique_ptr<LaunchAtLogin> make_launch_at_login(
      const std::vector<std::string>& args) override;

 private:
  // Calls f on the window found for the label and returns true. For an unknown label it returns
  // false without calling f.
  template <class F>
  bool with_window(const std::string& label, F f) {
    WebWindow* w = find(label);
    if (!w) return false;
    f(*w);
    return true;
  }
  static Monitor describe(GdkMonitor* monitor);
  void update_hotkey_focus();
  static void on_active(GtkWindow* window, GParamSpec*, WebWindow* w);
  static void on_unmap(GtkWidget*, WebWindow* w);
  void update_escape_grab();
  void on_escape();
  static void stop_page_timers_and_reads(WebWindow& w);
  void close_everything();
  static std::string started_from();
  static std::vector<std::string> own_arguments();
  void show(WebWindow& w);
  void present(WebWindow& w);
  void open_web_gate();
  void open_web_gate_after(guint ms);
  void show_what_waited();
  bool add_view(WebWindow& w, const WindowSettings& s);
  BackendHost& host() override;
  WebWindow* find(const std::string& label) override;
  AssetResponse serve(std::string_view path) override;
  void page_message(const std::string& label, bool our_origin, std::string_view text,
                    std::function<void(bool, std::string)> answer) override;
  void set_parts(GtkWindow* window, std::vector<cairo_rectangle_int_t> parts) override;
  static GtkBackend* owner(WebWindow* w) { return static_cast<GtkBackend*>(w->backend); }
  static void on_destroy(GtkWidget*, WebWindow* w);

  BackendHost* host_ = nullptr;
  const GtkOptions options_;
  bool hotkey_window_focused_ = false;
  std::thread::id main_thread_;
  const std::string own_path_;  // what a restart runs
  std::map<std::string, std::unique_ptr<WebWindow>> windows_;
  std::map<std::string, gtk::IndicatorPtr> trays_;
  // Set by the first quit that runs while the loop runs. From then on post refuses tasks and
  // another start of the program is not passed to the host.
  std::atomic<bool> ended_ = false;
  std::atomic<bool> restart_ = false;
  std::atomic<bool> running_ = false;  // quit() and restart() come from any thread
  bool closing_ = false;
  // Stored by quit and returned by run once gtk_main ends.
  int exit_code_ = 0;
  ActivationPolicy policy_ = ActivationPolicy::Regular;
  gtk::SessionInstance instance_;
  gtk::SeeThroughWindows see_through_;
  // Its destructor lets go of the grab and removes its event filter. Members are destroyed in
  // reverse order, so this happens after web_ goes and before see_through_, instance_ and the
  // window and tray maps.
  gtk::EscapeGrab escape_{[this] { on_escape(); }};
  // The web half, loaded once the first tray icon is up; until then the windows built wait
  // for their views.
  std::unique_ptr<gtk::WebViews> web_;
  std::string web_error_;  // why it could not be loaded
  bool tray_created_ = false;
  bool tray_pending_ = false;
  // A GLib source id that the destructor removes when it is nonzero.
  guint tray_bound_ = 0;
  // Created with the backend, then cancelled and released in the destructor, so a watcher answer
  // still on its way is not delivered to a destroyed backend.
  GCancellable* watcher_query_ = g_cancellable_new();  // whether a tray watcher runs
  std::vector<WindowSettings> waiting_views_;
};

}  // namespace tarnix::shell::gtk
