#pragma once

// The GTK backend with a stand-in for the recorder's page: the overlay window the recorder
// lives in exists for the shell and listens for the recorder's events, which it keeps for the
// test instead of running a web view. Everything else is the GTK backend's.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/backend.h"

namespace tarnix::shortcuts::testing {

class RecorderWatch final : public shell::Backend {
 public:
  RecorderWatch(std::unique_ptr<shell::Backend> inner, std::string recorder_label);

  // Subscribes the stand-in page to `event`, as the recorder's page does; whether the shell
  // took it. Main thread.
  bool listen(const std::string& event);
  // How often `event` reached the stand-in page.
  int count(const std::string& event) const;

  void attach(shell::BackendHost& host) override;
  std::optional<int> run() override { return inner_->run(); }
  bool is_main_thread() const override { return inner_->is_main_thread(); }
  bool post(std::function<void()> task) override { return inner_->post(std::move(task)); }
  void quit(int code) override { inner_->quit(code); }
  void restart() override { inner_->restart(); }
  bool restart_requested() const override { return inner_->restart_requested(); }
  void exec_self() override { inner_->exec_self(); }
  shell::InstanceClaim claim_instance(const std::string& app_id) override {
    return inner_->claim_instance(app_id);
  }
  shell::Outcome build_window(const shell::WindowSettings& settings) override {
    return inner_->build_window(settings);
  }
  std::vector<std::string> window_labels() override;
  bool has_window(const std::string& label) override {
    return label == recorder_ || inner_->has_window(label);
  }
  bool show_window(const std::string& l) override { return inner_->show_window(l); }
  bool hide_window(const std::string& l) override { return inner_->hide_window(l); }
  bool focus_window(const std::string& l) override { return inner_->focus_window(l); }
  bool close_window(const std::string& l) override { return inner_->close_window(l); }
  bool is_window_visible(const std::string& l) override { return inner_->is_window_visible(l); }
  std::optional<std::string> window_title(const std::string& l) override {
    return inner_->window_title(l);
  }
  std::optional<shell::LogicalSize> window_inner_size(const std::string& l) override {
    return inner_->window_inner_size(l);
  }
  bool set_ignore_cursor_events(const std::string& l, bool ignore) override {
    return inner_->set_ignore_cursor_events(l, ignore);
  }
  bool set_content_size(const std::string& l, shell::LogicalSize size) override {
    return inner_->set_content_size(l, size);
  }
  bool set_frame_origin(const std::string& l, shell::LogicalPosition bottom_left) override {
    return inner_->set_frame_origin(l, bottom_left);
  }
  bool set_on_all_workspaces(const std::string& l) override {
    return inner_->set_on_all_workspaces(l);
  }
  bool set_floating_level(const std::string& l) override { return inner_->set_floating_level(l); }
  bool order_front_regardless(const std::string& l) override {
    return inner_->order_front_regardless(l);
  }
  void deliver_event(const std::string& label, const std::string& event,
                     const std::vector<std::uint64_t>& listener_ids,
                     const std::string& payload_json) override;
  std::vector<shell::Monitor> monitors() override { return inner_->monitors(); }
  std::optional<shell::Monitor> primary_monitor() override { return inner_->primary_monitor(); }
  std::optional<shell::PhysicalPosition> cursor_position() override {
    return inner_->cursor_position();
  }
  shell::Outcome create_tray(const shell::TraySettings& settings) override {
    return inner_->create_tray(settings);
  }
  bool has_tray(const std::string& id) override { return inner_->has_tray(id); }
  bool set_tray_icon(const std::string& id, const shell::Image& icon, bool as_template) override {
    return inner_->set_tray_icon(id, icon, as_template);
  }
  bool set_tray_menu(const std::string& id, const shell::Menu& menu) override {
    return inner_->set_tray_menu(id, menu);
  }
  bool set_tray_tooltip(const std::string& id, const std::string& tooltip) override {
    return inner_->set_tray_tooltip(id, tooltip);
  }
  bool set_activation_policy(shell::ActivationPolicy policy) override {
    return inner_->set_activation_policy(policy);
  }
  std::unique_ptr<shell::UrlOpener> make_url_opener() override { return inner_->make_url_opener(); }
  std::unique_ptr<shell::Dialogs> make_dialogs() override { return inner_->make_dialogs(); }
  std::unique_ptr<shell::Clipboard> make_clipboard() override { return inner_->make_clipboard(); }
  std::unique_ptr<shell::GlobalHotkeys> make_global_hotkeys() override {
    return inner_->make_global_hotkeys();
  }
  std::unique_ptr<shell::LaunchAtLogin> make_launch_at_login(
      const std::vector<std::string>& args) override {
    return inner_->make_launch_at_login(args);
  }

 private:
  std::unique_ptr<shell::Backend> inner_;
  const std::string recorder_;
  shell::BackendHost* host_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
};

}  // namespace tarnix::shortcuts::testing
