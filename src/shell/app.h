#pragma once

// The web-view application shell: an application handle with managed state, windows that
// host our pages, the page-to-native bridge, named events, monitors and pointer, the tray
// icon, exit and restart, and the platform services. One interface; the backend (GTK and
// WebKitGTK, or the in-memory one for tests) is chosen when the application is built.
//
// Every operation may be called from any thread: work that belongs to the main thread is
// handed to it, and operations that answer wait for it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/check.h"
#include "runtime/runtime.h"
#include "shell/app_context.h"
#include "shell/managed_state.h"
#include "shell/services.h"

namespace tarnix::shell {

using Json = nlohmann::json;

struct LogicalSize {
  double width = 0, height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};
struct LogicalPosition {
  double x = 0, y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};
struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};
struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;  // desktop coordinates, origin at the primary monitor's top left
  PhysicalSize size;
  double scale_factor = 1.0;

  friend bool operator==(const Monitor&, const Monitor&) = default;
};

struct WindowSettings {
  std::string label;
  std::string page;  // path of one of our pages, "settings.html"
  std::string title;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  bool visible = true;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool focused = true;
  bool shadow = true;
  bool centered = false;
  // A window of the user's own keys (the settings and onboarding windows): while it has the
  // keyboard focus, the global hotkeys are paused, so that keys typed or recorded there
  // reach its page.
  bool pauses_hotkeys = false;
  // A WebDriver session of an automation start may drive its page.
  bool automation_target = false;
};

struct MenuItem {
  enum class Kind { Item, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  std::string accelerator;  // "CmdOrCtrl+Q", empty for none
  bool enabled = true;

  static MenuItem separator() { return {Kind::Separator, {}, {}, {}, true}; }
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

struct Menu {
  std::vector<MenuItem> items;
  friend bool operator==(const Menu&, const Menu&) = default;
};

class App;

struct TraySettings {
  std::string id;
  Image icon;
  bool icon_as_template = false;
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = true;
  // Runs on the main thread with the id of the clicked item.
  std::function<void(const App&, const std::string& item_id)> on_menu_event;
  // The other images the icon will show (as templates when its icon is one), made ready
  // before it is first drawn so that each is there the first time it is shown.
  std::vector<Image> later_icons;
};

enum class ActivationPolicy { Regular, Accessory };

struct RunEvent {
  // HotkeyWindowFocus: a window that pauses the hotkeys got (`focused`) or lost the focus.
  // PageListensAgain: the page of `window`, loaded again after its web process ended, listens
  // for `event` anew; it missed what was sent meanwhile.
  enum class Kind { Ready, ExitRequested, Exit, HotkeyWindowFocus, PageListensAgain };
  Kind kind;
  // ExitRequested: the requested code; none when the last window closed.
  std::optional<int> exit_code;

  // ExitRequested only: keep running.
  void prevent_exit() const {
    if (prevented_) *prevented_ = true;
  }

  bool* prevented_ = nullptr;
  bool focused = false;  // HotkeyWindowFocus only
  std::string window;    // PageListensAgain only
  std::string event;     // PageListensAgain only
};

// The answer channel of one page call. Answer once, from any thread; later answers are
// dropped. A failure reaches the page as a rejected promise carrying the text.
class Reply {
 public:
  using Sink = std::function<void(bool ok, std::string json_or_error)>;
  explicit Reply(Sink sink);
  void resolve(const Json& value) const;
  // With a value that is already compact JSON text (the pages' record forms keep their keys
  // in declaration order).
  void resolve_json(std::string json_text) const;
  void reject(std::string text) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct PageCommand {
  std::string name;
  Json args;  // an object
  std::string window_label;
  Reply reply;
};

// The application's one handler of page commands: false for a name it does not know.
using InvokeHandler = std::function<bool(const App&, PageCommand command)>;
using SetupHook = std::function<Outcome(const App&)>;
using RunEventHandler = std::function<void(const App&, const RunEvent&)>;
// Runs on the main thread of the running instance when the program is started again,
// never before the setup hook and Ready.
using AnotherStartHandler = std::function<void(const App&)>;
// Main thread, in an automation start: a WebDriver session asks for a view to drive.
// Answers the label of an open window built as an automation target, none to refuse.
using AutomationWindowHandler = std::function<std::optional<std::string>(const App&)>;

class Window {
 public:
  const std::string& label() const { return label_; }
  // Each answers whether it worked.
  bool show() const;
  bool hide() const;
  bool set_focus() const;
  bool close() const;
  bool is_visible() const;
  std::optional<std::string> title() const;
  std::optional<LogicalSize> inner_size() const;
  bool set_ignore_cursor_events(bool ignore) const;
  // The native operations the overlay windows need.
  bool set_content_size(LogicalSize size) const;
  // Origin of the frame's bottom-left corner, y counted upwards from the bottom of the
  // primary monitor.
  bool set_frame_origin(LogicalPosition bottom_left) const;
  bool set_on_all_workspaces() const;
  bool set_floating_level() const;
  bool order_front_regardless() const;

 private:
  friend class App;
  Window(std::shared_ptr<struct AppCore> core, std::string label)
      : core_(std::move(core)), label_(std::move(label)) {}
  std::shared_ptr<struct AppCore> core_;
  std::string label_;
};

class Tray {
 public:
  const std::string& id() const { return id_; }
  bool set_icon(const Image& icon, bool as_template) const;
  bool set_menu(const Menu& menu) const;
  bool set_tooltip(const std::string& tooltip) const;

 private:
  friend class App;
  Tray(std::shared_ptr<struct AppCore> core, std::string id)
      : core_(std::move(core)), id_(std::move(id)) {}
  std::shared_ptr<struct AppCore> core_;
  std::string id_;
};

class App {
 public:
  // --- managed state ---
  // Registers a value under its type; a second registration keeps the first value.
  template <class T>
  bool manage(T value) const {
    return state_store().manage(std::make_shared<T>(std::move(value)));
  }
  template <class T>
  bool manage_shared(std::shared_ptr<T> value) const {
    return state_store().manage(std::move(value));
  }
  template <class T>
  T* try_state() const {
    return state_store().template get<T>();
  }
  // The registered value; a missing one is a failed internal check.
  template <class T>
  T& state() const {
    T* value = try_state<T>();
    TARNIX_CHECK(value != nullptr);
    return *value;
  }
  std::vector<std::type_index> managed_types() const { return state_store().types(); }

  const AppContext& context() const;
  runtime::Runtime& runtime() const;

  // --- windows ---
  std::optional<Window> window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  Result<Window, std::string> build_window(const WindowSettings& settings) const;

  // --- events ---
  // To every window, or to the window with the label. Answers false when it could not be
  // handed to the main thread.
  bool emit(std::string_view event, const Json& payload) const;
  bool emit_to(std::string_view label, std::string_view event, const Json& payload) const;
  // The same with a payload that is already JSON text (the pages' compact forms).
  bool emit_json(std::string_view event, std::string payload_json) const;
  bool emit_json_to(std::string_view label, std::string_view event, std::string payload_json) const;
  // Whether the page of window `label` listens for `event` now (a page that has not loaded
  // yet or has gone does not).
  bool listens(std::string_view label, std::string_view event) const;

  // --- main thread ---
  bool on_main_thread() const;
  // Runs `task` on the main thread later; false when it cannot be handed over.
  bool post_to_main(std::function<void()> task) const;

  // --- monitors and pointer ---
  std::vector<Monitor> monitors() const;
  std::optional<Monitor> primary_monitor() const;
  std::optional<PhysicalPosition> cursor_position() const;

  // --- tray ---
  Result<Tray, std::string> create_tray(TraySettings settings) const;
  std::optional<Tray> tray_by_id(std::string_view id) const;

  // --- application ---
  bool set_activation_policy(ActivationPolicy policy) const;
  // Asks the run loop to end with `code`; ends the process at once when no loop runs.
  void exit(int code) const;
  // Ends the run loop with 0, as exit does, for a restart: once the program has done what
  // it does at exit, start_again() starts it from its executable.
  void restart() const;
  // After run: the loop ended for a restart.
  bool restart_requested() const;
  // After run and the exit's clean-up: gives up the one instance per session and starts the
  // program again from its executable, with its arguments, in place of this process.
  // Returns only when that failed.
  void start_again() const;

  // --- services (a missing one is a failed internal check) ---
  UrlOpener& url_opener() const;
  Dialogs& dialogs() const;
  Clipboard& clipboard() const;
  GlobalHotkeys& global_hotkeys() const;
  LaunchAtLogin& launch_at_login() const;
  const UpdaterSettings& updater() const;
  // The names of the registered services, in registration order.
  std::vector<std::string> service_names() const;

  // Runs the application: setup hook and Ready on the main thread once the loop is ready,
  // then the loop. Answers the exit code; the in-memory backend answers none while the
  // application is still running. With one instance per session, a start while another
  // instance runs asks that one to come forward and answers 0 at once, before the setup hook.
  std::optional<int> run(RunEventHandler handler) const;

  // Drops managed state and handlers, so that values holding handles are freed. The last
  // thing done with an application.
  void shutdown() const;

 private:
  friend class Builder;
  friend struct AppCore;
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  ManagedState& state_store() const;
  std::shared_ptr<AppCore> core_;
};

class Backend;

enum class LaunchMode { LaunchAgent };

class Builder {
 public:
  Builder(std::unique_ptr<Backend> backend, runtime::Runtime& runtime);
  ~Builder();
  Builder(Builder&&) noexcept;

  Builder& url_opener();
  Builder& dialogs();
  Builder& clipboard();
  Builder& process();
  Builder& global_hotkeys();
  Builder& launch_at_login(LaunchMode mode, std::vector<std::string> args);
  Builder& updater();
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  // One instance per session, found by the configured identifier.
  Builder& single_instance(AnotherStartHandler on_another_start);
  // Where an automation start's WebDriver sessions find their views.
  Builder& automation_window(AutomationWindowHandler handler);

  Result<App, std::string> build(AppContext context);

 private:
  std::unique_ptr<struct BuilderState> state_;
};

}  // namespace tarnix::shell
