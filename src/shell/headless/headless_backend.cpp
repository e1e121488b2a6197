#include "shell/headless/headless_backend.h"

#include <algorithm>

namespace tarnix::shell {

// Keeps registrations in a vector in the order they were made. A second registration of an equal
// shortcut is refused and the first handler is kept, so press_hotkey finds at most one match.
class HeadlessBackend::Hotkeys : public GlobalHotkeys {
 public:
  Outcome register_shortcut(const Shortcut& shortcut, Handler handler) override {
    if (is_registered(shortcut)) return unexpected(std::string("hotkey already registered"));
    registered.push_back({shortcut, std::move(handler)});
    return Done{};
  }
  Outcome unregister_all() override {
    registered.clear();
    return Done{};
  }
  bool is_registered(const Shortcut& shortcut) override {
    return std::any_of(registered.begin(), registered.end(),
                       [&](const auto& r) { return r.first == shortcut; });
  }
  void set_paused(bool now) override { paused = now; }
  std::vector<std::pair<Shortcut, Handler>> registered;
  bool paused = false;
};

namespace {

class RecordingOpener : public UrlOpener {
 public:
  // Holds a reference to the backend's opened_urls_, so each opened URL is appended there for the
  // test to read.
  explicit RecordingOpener(std::vector<std::string>& log) : log_(log) {}
  Outcome open_url(const std::string& url) override {
    log_.push_back(url);
    return Done{};
  }

 private:
  std::vector<std::string>& log_;
};

class SilentDialogs : public Dialogs {
 public:
  void message(const std::string&, const std::string&) override {}
};

class MemoryClipboard : public Clipboard {
 public:
  // Empty until the first write; each write replaces the earlier text.
  std::optional<std::string> read_text() override { return text_; }
  Outcome write_text(const std::string& text) override {
    text_ = text;
    return Done{};
  }

 private:
  std::optional<std::string> text_;
};

class ScriptedLoginItem : public LaunchAtLogin {
 public:
  // Reads and writes the backend's LoginItem by reference, so a test can change check_fails or
  // change_fails_with after the service is built and the next call sees it.
  explicit ScriptedLoginItem(HeadlessBackend::LoginItem& item) : item_(item) {}
  Result<bool, std::string> is_enabled() override {
    if (item_.check_fails) return unexpected(std::string("login item check failed"));
    return item_.enabled;
  }
  Outcome enable() override {
    // The call is counted before the scripted failure is checked, so failed attempts also show in
    // enable_calls; on failure, enabled keeps its value.
    ++item_.enable_calls;
    if (item_.change_fails_with) return unexpected(*item_.change_fails_with);
    item_.enabled = true;
    return Done{};
  }
  Outcome disable() override {
    // The same as enable: counted first, and left unchanged when change_fails_with is set.
    ++item_.disable_calls;
    if (item_.change_fails_with) return unexpected(*item_.change_fails_with);
    item_.enabled = false;
    return Done{};
  }

 private:
  HeadlessBackend::LoginItem& item_;
};

}  // namespace

// The constructing thread becomes the main thread, and a single default monitor is present until
// set_monitors replaces it.
HeadlessBackend::HeadlessBackend()
    : main_thread_(std::this_thread::get_id()),
      monitors_{{"Headless-1", {0, 0}, {1920, 1080}, 1.0}} {}

int HeadlessBackend::run_main_tasks() {
  TARNIX_CHECK(is_main_thread());
  int ran = 0;
  // The lock is held only while one task is taken, so a task may post more work and that work runs
  // in this same call. For example, two queued tasks where the first posts one more gives a result
  // of 3; the loop returns as soon as it finds the queue empty.
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) return ran;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
    ++ran;
  }
}

void HeadlessBackend::set_monitors(std::vector<Monitor> monitors) {
  monitors_ = std::move(monitors);
}
void HeadlessBackend::set_cursor_position(std::optional<PhysicalPosition> position) {
  cursor_ = position;
}
void HeadlessBackend::fail_next_window_build(std::string why) {
  next_build_failure_ = std::move(why);
}

void HeadlessBackend::click_menu_item(const std::string& tray_id, const std::string& item_id) {
  // Forwards to the host at once on the calling thread; nothing is queued.
  host_->menu_clicked(tray_id, item_id);
}

// Takes the same path as a close from the shell, so the host hears page_gone and may quit when
// this was the last window.
void HeadlessBackend::close_window_as_user(const std::string& label) { close_window(label); }

std::shared_ptr<HeadlessBackend::PageReply> HeadlessBackend::page_invoke(const std::string& label,
                                                                         const std::string& command,
                                                                         Json args,
                                                                         bool our_origin) {
  // The command is serialized into an object with cmd and args, so it goes through the same text
  // parsing as a real page's message.
  const Json message = {{"cmd", command}, {"args", std::move(args)}};
  return page_message(label, message.dump(), our_origin);
}

std::shared_ptr<HeadlessBackend::PageReply> HeadlessBackend::page_message(const std::string& label,
                                                                          std::string_view text,
                                                                          bool our_origin) {
  auto reply = std::make_shared<PageReply>();
  // Replies may come from any thread; like a web view, the page sees them on the main thread.
  Reply channel([this, reply](bool ok, std::string text) {
    // The PageReply is captured by shared pointer, so a late answer still has somewhere to write
    // after page_message has returned.
    auto answer = [reply, ok, text = std::move(text)] {
      reply->answered = true;
      reply->ok = ok;
      if (ok) {
        reply->value = Json::parse(text);
        // The text is kept as well as parsed, so tests can check the exact form the page received.
        reply->text = text;
      } else {
        reply->error = text;
      }
    };
    if (is_main_thread()) {
      answer();
    } else {
      // Off the main thread the answer shows up only after the next run_main_tasks. If the loop
      // has ended, post refuses it and answered stays false.
      post(std::move(answer));
    }
  });
  // The host may answer inside this call or later from another thread; either way the result
  // reaches the PageReply through channel.
  host_->page_message(label, our_origin, text, channel);
  return reply;
}

std::vector<HeadlessBackend::DeliveredEvent> HeadlessBackend::delivered_events() const {
  std::lock_guard lock(events_mutex_);
  // Returns a copy under the lock, because deliver_event may append from another thread.
  return delivered_;
}

void HeadlessBackend::clear_delivered_events() {
  std::lock_guard lock(events_mutex_);
  delivered_.clear();
}

const HeadlessBackend::WindowRecord* HeadlessBackend::window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

const HeadlessBackend::TrayRecord* HeadlessBackend::tray(const std::string& id) const {
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : &it->second;
}

std::vector<Shortcut> HeadlessBackend::hotkeys() const {
  std::vector<Shortcut> out;
  // hotkeys_ is null until make_global_hotkeys has created the service, and then the list is
  // empty.
  if (hotkeys_) {
    for (const auto& r : hotkeys_->registered) out.push_back(r.first);
  }
  return out;
}

bool HeadlessBackend::press_hotkey(const Shortcut& shortcut, KeyState state) {
  if (!hotkeys_) return false;
  for (const auto& r : hotkeys_->registered) {
    if (r.first == shortcut) {
      // The handler may change the registrations; call a copy.
      GlobalHotkeys::Handler handler = r.second;
      if (handler) handler(shortcut, state);
      // A matching shortcut returns true even when its handler is empty.
      return true;
    }
  }
  return false;
}

std::optional<int> HeadlessBackend::run() {
  // loop_ready is queued rather than called, so it runs as the first task of the drain below. run
  // returns when the queue empties, and exit_code_ is empty if nothing quit.
  post([this] { host_->loop_ready(); });
  run_main_tasks();
  return exit_code_;
}

bool HeadlessBackend::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

bool HeadlessBackend::post(std::function<void()> task) {
  std::lock_guard lock(queue_mutex_);
  if (ended_) return false;
  queue_.push_back(std::move(task));
  return true;
}

void HeadlessBackend::end_loop() {
  std::vector<std::string> labels = window_labels();
  // The records are dropped before the host hears page_gone for each label, so the host finds no
  // windows left, and close_window's exit check is not reached on this path.
  windows_.clear();
  for (const std::string& label : labels) host_->page_gone(label);
  std::deque<std::function<void()>> dropped;  // what the tasks hold goes outside the lock
  std::lock_guard lock(queue_mutex_);
  // From here on post returns false, so answers sent later from other threads are discarded.
  ended_ = true;
  dropped.swap(queue_);
}

void HeadlessBackend::quit(int code) {
  // Only the first quit or restart counts; later calls leave exit_code_ and restarted_ unchanged.
  if (ended_) return;
  exit_code_ = code;
  end_loop();
}

void HeadlessBackend::restart() {
  if (ended_) return;
  restarted_ = true;
  // A restart reports exit code 0.
  exit_code_ = 0;
  end_loop();
}

HeadlessBackend::WindowRecord* HeadlessBackend::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

template <class F>
bool HeadlessBackend::update(const std::string& label, F change) {
  WindowRecord* w = find(label);
  if (!w) return false;
  change(*w);
  return true;
}

Outcome HeadlessBackend::build_window(const WindowSettings& settings) {
  // A scripted failure is used up by the first build after it, so exactly one build fails for each
  // call to fail_next_window_build.
  if (next_build_failure_) {
    std::string why = std::move(*next_build_failure_);
    next_build_failure_.reset();
    return unexpected(why);
  }
  WindowRecord record{settings};
  record.visible = settings.visible;
  // Focus is recorded only for a window built visible; a hidden window built with focused set
  // starts unfocused.
  record.focused = settings.visible && settings.focused;
  // Building under an existing label replaces that record, but the label is still appended to
  // built_ again.
  windows_[settings.label] = record;
  built_.push_back(settings.label);
  return Done{};
}

std::vector<std::string> HeadlessBackend::window_labels() {
  std::vector<std::string> out;
  for (const auto& [label, record] : windows_) out.push_back(label);
  return out;
}

bool HeadlessBackend::has_window(const std::string& label) { return windows_.contains(label); }

bool HeadlessBackend::show_window(const std::string& label) {
  return update(label, [&](WindowRecord& w) {
    w.visible = true;
    ++w.show_calls;
  });
}

bool HeadlessBackend::hide_window(const std::string& label) {
  return update(label, [&](WindowRecord& w) { w.visible = false; });
}

bool HeadlessBackend::focus_window(const std::string& label) {
  return update(label, [&](WindowRecord& w) {
    // Focus is exclusive: every record is cleared before this one is set.
    for (auto& [other, record] : windows_) record.focused = false;
    w.focused = true;
    ++w.focus_calls;
  });
}

bool HeadlessBackend::close_window(const std::string& label) {
  // An erase count of 0 means there is no such window, and the host is not told.
  if (!windows_.erase(label)) return false;
  host_->page_gone(label);
  // exit_requested is asked only once the last window has gone; when it answers true, the backend
  // quits with code 0.
  if (windows_.empty() && host_->exit_requested(std::nullopt)) quit(0);
  return true;
}

bool HeadlessBackend::is_window_visible(const std::string& label) {
  WindowRecord* w = find(label);
  return w && w->visible;
}

std::optional<std::string> HeadlessBackend::window_title(const std::string& label) {
  WindowRecord* w = find(label);
  if (!w) return std::nullopt;
  return w->settings.title;
}

std::optional<LogicalSize> HeadlessBackend::window_inner_size(const std::string& label) {
  WindowRecord* w = find(label);
  if (!w) return std::nullopt;
  // A size set through set_content_size takes precedence over the size the window was built with.
  return w->content_size ? w->content_size : w->settings.inner_size;
}

bool HeadlessBackend::set_ignore_cursor_events(const std::string& label, bool ignore) {
  return update(label, [&](WindowRecord& w) { w.ignores_cursor = ignore; });
}

bool HeadlessBackend::set_content_size(const std::string& label, LogicalSize size) {
  return update(label, [&](WindowRecord& w) {
    w.content_size = size;
    ++w.content_size_calls;
  });
}

bool HeadlessBackend::set_frame_origin(const std::string& label, LogicalPosition origin) {
  return update(label, [&](WindowRecord& w) { w.frame_origin = origin; });
}

bool HeadlessBackend::set_on_all_workspaces(const std::string& label) {
  return update(label, [&](WindowRecord& w) { w.all_workspaces = true; });
}

bool HeadlessBackend::set_floating_level(const std::string& label) {
  return update(label, [&](WindowRecord& w) { w.floating = true; });
}

bool HeadlessBackend::order_front_regardless(const std::string& label) {
  return update(label, [&](WindowRecord& w) { ++w.raises; });
}

void HeadlessBackend::deliver_event(const std::string& label, const std::string& event,
                                    const std::vector<std::uint64_t>& listener_ids,
                                    const std::string& payload_json) {
  // The observer runs before the lock is taken, so it may call delivered_events without blocking,
  // and it sees each event before the event is stored.
  DeliveredEvent delivered{label, event, listener_ids, Json::parse(payload_json), payload_json};
  if (on_delivery_) on_delivery_(delivered);
  std::lock_guard lock(events_mutex_);
  delivered_.push_back(std::move(delivered));
}

std::optional<Monitor> HeadlessBackend::primary_monitor() {
  // The first monitor in the list counts as primary; there is none when a test has set an empty
  // list.
  if (monitors_.empty()) return std::nullopt;
  return monitors_.front();
}

Outcome HeadlessBackend::create_tray(const TraySettings& settings) {
  // The initial icon is also placed in icons, so icons lists every icon ever set, in order.
  TrayRecord record{
      settings.id,   settings.tooltip,          settings.menu,  settings.menu_on_left_click,
      settings.icon, settings.icon_as_template, {settings.icon}};
  // Creating a tray under an existing id replaces the earlier record.
  trays_[settings.id] = std::move(record);
  return Done{};
}

bool HeadlessBackend::set_tray_icon(const std::string& id, const Image& icon, bool as_template) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return false;
  it->second.icon = icon;
  it->second.icon_as_template = as_template;
  // Each icon is appended, even when it equals the current one.
  it->second.icons.push_back(icon);
  return true;
}

bool HeadlessBackend::set_tray_menu(const std::string& id, const Menu& menu) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return false;
  it->second.menu = menu;
  return true;
}

bool HeadlessBackend::set_tray_tooltip(const std::string& id, const std::string& tooltip) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return false;
  it->second.tooltip = tooltip;
  return true;
}

bool HeadlessBackend::set_activation_policy(ActivationPolicy policy) {
  policy_ = policy;
  return true;
}

std::unique_ptr<UrlOpener> HeadlessBackend::make_url_opener() {
  return std::make_unique<RecordingOpener>(opened_urls_);
}
std::unique_ptr<Dialogs> HeadlessBackend::make_dialogs() {
  return std::make_unique<SilentDialogs>();
}
std::unique_ptr<Clipboard> HeadlessBackend::make_clipboard() {
  return std::make_unique<MemoryClipboard>();
}
std::unique_ptr<GlobalHotkeys> HeadlessBackend::make_global_hotkeys() {
  auto hotkeys = std::make_unique<Hotkeys>();
  // The backend keeps a raw pointer while the app owns the service; hotkeys and press_hotkey read
  // the registrations through it.
  hotkeys_ = hotkeys.get();
  return hotkeys;
}
std::unique_ptr<LaunchAtLogin> HeadlessBackend::make_launch_at_login(
    const std::vector<std::string>&) {
  // The argument list is not used; every service made here shares the one login_item_.
  return std::make_unique<ScriptedLoginItem>(login_item_);
}

}  // namespace tarnix::shell
