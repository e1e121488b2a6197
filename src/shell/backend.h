#pragma once

// What a backend of the shell implements, and what it reports back. Every Backend method
// except post() and is_main_thread() is called on the main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace tarnix::shell {

// The shell's core, as the backend sees it. Called on the main thread.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  virtual const AppContext& context() const = 0;
  // The loop is ready: runs the setup hook, then the Ready event.
  virtual void loop_ready() = 0;
  // The last window closed (no code) or an exit was asked for; answers whether to go on.
  virtual bool exit_requested(std::optional<int> code) = 0;
  // A message of the page in window `label`. `our_origin` tells whether the page that
  // sent it is of our origin.
  virtual void page_message(const std::string& label, bool our_origin, std::string_view text,
                            Reply reply) = 0;
  // The page of the window was replaced or the window is gone: its subscriptions end.
  virtual void page_gone(const std::string& label) = 0;
  // The page of the window is loading again after its web process ended (its load was
  // committed).
  virtual void page_reloaded(const std::string& label) = 0;
  virtual void menu_clicked(const std::string& tray_id, const std::string& item_id) = 0;
  // The program was started again while this instance runs.
  virtual void another_start() = 0;
  // Automation starts: the label of the window whose view a WebDriver session drives, none
  // when there is none to give.
  virtual std::optional<std::string> automation_window() = 0;
  // A window built with `pauses_hotkeys` got or lost the keyboard focus; reported once for
  // each change of whether any such window has it.
  virtual void hotkey_window_focus(bool focused) = 0;
};

// What claiming the one instance of the session found.
enum class InstanceClaim {
  First,        // no other instance runs: this one goes on
  Activated,    // another one runs and was asked to come forward
  AnotherRuns,  // another one runs but could not be reached
};

class Backend {
 public:
  virtual ~Backend() = default;

  virtual void attach(BackendHost& host) = 0;
  // Runs the loop; answers the exit code, or none when the loop runs on without blocking.
  virtual std::optional<int> run() = 0;
  virtual bool is_main_thread() const = 0;
  virtual bool post(std::function<void()> task) = 0;
  // Ends the loop with `code`, or, when no loop runs, the process.
  virtual void quit(int code) = 0;
  // Ends the loop as quit(0) does, marked for a restart.
  virtual void restart() = 0;
  virtual bool restart_requested() const = 0;
  // Gives up the instance claim and replaces the process with the program started again;
  // returns only when that failed.
  virtual void exec_self() = 0;
  // Claims the application's one instance per session, before the loop runs.
  virtual InstanceClaim claim_instance(const std::string& app_id) = 0;

  virtual Outcome build_window(const WindowSettings& settings) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  virtual bool has_window(const std::string& label) = 0;
  virtual bool show_window(const std::string& label) = 0;
  virtual bool hide_window(const std::string& label) = 0;
  virtual bool focus_window(const std::string& label) = 0;
  virtual bool close_window(const std::string& label) = 0;
  virtual bool is_window_visible(const std::string& label) = 0;
  virtual std::optional<std::string> window_title(const std::string& label) = 0;
  virtual std::optional<LogicalSize> window_inner_size(const std::string& label) = 0;
  virtual bool set_ignore_cursor_events(const std::string& label, bool ignore) = 0;
  virtual bool set_content_size(const std::string& label, LogicalSize size) = 0;
  virtual bool set_frame_origin(const std::string& label, LogicalPosition bottom_left) = 0;
  virtual bool set_on_all_workspaces(const std::string& label) = 0;
  virtual bool set_floating_level(const std::string& label) = 0;
  virtual bool order_front_regardless(const std::string& label) = 0;

  // Hands an event to the page of a window, for the listeners with these ids.
  virtual void deliver_event(const std::string& label, const std::string& event,
                             const std::vector<std::uint64_t>& listener_ids,
                             const std::string& payload_json) = 0;

  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual std::optional<PhysicalPosition> cursor_position() = 0;

  virtual Outcome create_tray(const TraySettings& settings) = 0;
  virtual bool has_tray(const std::string& id) = 0;
  virtual bool set_tray_icon(const std::string& id, const Image& icon, bool as_template) = 0;
  virtual bool set_tray_menu(const std::string& id, const Menu& menu) = 0;
  virtual bool set_tray_tooltip(const std::string& id, const std::string& tooltip) = 0;

  virtual bool set_activation_policy(ActivationPolicy policy) = 0;

  virtual std::unique_ptr<UrlOpener> make_url_opener() = 0;
  virtual std::unique_ptr<Dialogs> make_dialogs() = 0;
  virtual std::unique_ptr<Clipboard> make_clipboard() = 0;
  virtual std::unique_ptr<GlobalHotkeys> make_global_hotkeys() = 0;
  virtual std::unique_ptr<LaunchAtLogin> make_launch_at_login(
      const std::vector<std::string>& args) = 0;
};

}  // namespace tarnix::shell
