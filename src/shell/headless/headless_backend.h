#pragma once

// The in-memory backend for tests: windows, events, tray and menus are recorded, the main
// thread is a task queue run by the test, monitors and pointer are scripted, and a page
// stand-in sends commands through the real bridge. The main thread is the thread that
// created the backend.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/backend.h"

namespace tarnix::shell {

class HeadlessBackend : public Backend {
 public:
  struct WindowRecord {
    WindowSettings settings;
    bool visible = false;
    bool focused = false;
    int show_calls = 0;
    int focus_calls = 0;
    bool ignores_cursor = false;
    std::optional<LogicalSize> content_size;
    int content_size_calls = 0;
    std::optional<LogicalPosition> frame_origin;
    bool all_workspaces = false;
    bool floating = false;
    int raises = 0;
  };

  struct TrayRecord {
    std::string id;
    std::string tooltip;
    Menu menu;
    bool menu_on_left_click = false;
    Image icon;
    bool icon_as_template = false;
    std::vector<Image> icons;  // every icon set, the first one included
  };

  struct DeliveredEvent {
    std::string label;
    std::string event;
    std::vector<std::uint64_t> listener_ids;
    Json payload;
    std::string payload_text;  // as the page got it
  };

  // What a page got back for one call; `answered` stays false until the reply comes.
  struct PageReply {
    bool answered = false;
    bool ok = false;
    Json value;         // when ok
    std::string text;   // when ok: the JSON text as the page got it
    std::string error;  // when not
  };

  // Scripted launch-at-login service.
  struct LoginItem {
    bool enabled = false;
    bool check_fails = false;
    std::optional<std::string> change_fails_with;  // enable and disable then fail with it
    int enable_calls = 0;
    int disable_calls = 0;
  };

  HeadlessBackend();

  // --- driving the main thread ---
  // Runs queued main-thread tasks, those they queue included; answers how many ran.
  int run_main_tasks();

  // --- scripting the desktop ---
  void set_monitors(std::vector<Monitor> monitors);
  void set_cursor_position(std::optional<PhysicalPosition> position);
  // The next window build fails with this text.
  void fail_next_window_build(std::string why);

  // --- acting as the user ---
  void click_menu_item(const std::string& tray_id, const std::string& item_id);
  void close_window_as_user(const std::string& label);
  // The program is started again while this instance runs.
  void start_again() { host_->another_start(); }

  // --- one instance per session ---
  // What claiming the instance answers: First unless set.
  void set_instance_claim(InstanceClaim answer) { claim_answer_ = answer; }
  // The id the instance was claimed under; none when no claim was made.
  const std::optional<std::string>& claimed_instance() const { return claimed_; }

  // --- the page stand-in ---
  std::shared_ptr<PageReply> page_invoke(const std::string& label, const std::string& command,
                                         Json args, bool our_origin = true);
  // The same call as the page's message text, whatever it holds.
  std::shared_ptr<PageReply> page_message(const std::string& label, std::string_view text,
                                          bool our_origin = true);
  std::vector<DeliveredEvent> delivered_events() const;
  // Called with each event as it is delivered, on the delivering thread.
  void on_delivery(std::function<void(const DeliveredEvent&)> observer) {
    on_delivery_ = std::move(observer);
  }
  void clear_delivered_events();

  // --- what happened ---
  const WindowRecord* window(const std::string& label) const;
  // Labels of every window ever built, in order.
  const std::vector<std::string>& built_windows() const { return built_; }
  const TrayRecord* tray(const std::string& id) const;
  ActivationPolicy activation_policy() const { return policy_; }
  std::optional<int> exit_code() const { return exit_code_; }
  bool restarted() const { return restarted_; }
  LoginItem& login_item() { return login_item_; }
  const std::vector<std::string>& opened_urls() const { return opened_urls_; }
  // Registered hotkeys, and a press or release of one.
  std::vector<Shortcut> hotkeys() const;
  bool press_hotkey(const Shortcut& shortcut, KeyState state);

  // --- Backend ---
  void attach(BackendHost& host) override { host_ = &host; }
  std::optional<int> run() override;
  bool is_main_thread() const override;
  bool post(std::function<void()> task) override;
  void quit(int code) override;
  void restart() override;
  bool restart_requested() const override { return restarted_; }
  void exec_self() override {}  // nothing to replace: the test's process goes on
  InstanceClaim claim_instance(const std::string& app_id) override {
    claimed_ = app_id;
    return claim_answer_;
  }
  Outcome build_window(const WindowSettings& settings) override;
  std::vector<std::string> window_labels() override;
  bool has_window(const std::string& label) override;
  bool show_window(const std::string& label) override;
  bool hide_window(const std::string& label) override;
  bool focus_window(const std::string& label) override;
  bool close_window(const std::string& label) override;
  bool is_window_visible(const std::string& label) override;
  std::optional<std::string> window_title(const std::string& label) override;
  std::optional<LogicalSize> window_inner_size(const std::string& label) override;
  bool set_ignore_cursor_events(const std::string& label, bool ignore) override;
  bool set_content_size(const std::string& label, LogicalSize size) override;
  bool set_frame_origin(const std::string& label, LogicalPosition bottom_left) override;
  bool set_on_all_workspaces(const std::string& label) override;
  bool set_floating_level(const std::string& label) override;
  bool order_front_regardless(const std::string& label) override;
  void deliver_event(const std::string& label, const std::string& event,
                     const std::vector<std::uint64_t>& listener_ids,
                     const std::string& payload_json) override;
  std::vector<Monitor> monitors() override { return monitors_; }
  std::optional<Monitor> primary_monitor() override;
  std::optional<PhysicalPosition> cursor_position() override { return cursor_; }
  Outcome create_tray(const TraySettings& settings) override;
  bool has_tray(const std::string& id) override { return trays_.contains(id); }
  bool set_tray_icon(const std::string& id, const Image& icon, bool as_template) override;
  bool set_tray_menu(const std::string& id, const Menu& menu) override;
  bool set_tray_tooltip(const std::string& id, const std::string& tooltip) override;
  bool set_activation_policy(ActivationPolicy policy) override;
  std::unique_ptr<UrlOpener> make_url_opener() override;
  std::unique_ptr<Dialogs> make_dialogs() override;
  std::unique_ptr<Clipboard> make_clipboard() override;
  std::unique_ptr<GlobalHotkeys> make_global_hotkeys() override;
  std::unique_ptr<LaunchAtLogin> make_launch_at_login(
      const std::vector<std::string>& args) override;

 private:
  class Hotkeys;
  WindowRecord* find(const std::string& label);
  template <class F>
  bool update(const std::string& label, F change);
  void end_loop();

  BackendHost* host_ = nullptr;
  std::thread::id main_thread_;
  mutable std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool ended_ = false;

  std::map<std::string, WindowRecord> windows_;
  std::vector<std::string> built_;
  std::optional<std::string> next_build_failure_;
  std::map<std::string, TrayRecord> trays_;
  std::vector<Monitor> monitors_;
  std::optional<PhysicalPosition> cursor_;
  ActivationPolicy policy_ = ActivationPolicy::Regular;
  std::optional<int> exit_code_;
  bool restarted_ = false;
  mutable std::mutex events_mutex_;
  std::vector<DeliveredEvent> delivered_;
  std::function<void(const DeliveredEvent&)> on_delivery_;
  LoginItem login_item_;
  std::vector<std::string> opened_urls_;
  Hotkeys* hotkeys_ = nullptr;
  InstanceClaim claim_answer_ = InstanceClaim::First;
  std::optional<std::string> claimed_;
};

}  // namespace tarnix::shell
