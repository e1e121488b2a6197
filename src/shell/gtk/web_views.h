#pragma once

// The two halves of the GTK backend. The window half (in the program) owns the GTK windows,
// the tray, the loop and the services; the web half (WebKit, in a module of its own opened at
// run time) puts a web view into a window and talks to its page. The program starts without
// WebKit's libraries: they are loaded once the tray icon is up.
//
// Both halves are built by the same compiler against the same libstdc++, so the interface is
// plain C++ with virtual methods; only the module's entry point has C linkage.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/assets.h"
#include "shell/backend.h"

// WebKit's own types, named without its headers: the window half never calls WebKit.
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace tarnix::shell::gtk {

class WebViews;

struct WebWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;  // none until the web half has put it in
  WebKitUserContentManager* content = nullptr;
  void* backend = nullptr;   // the window half's own
  WebViews* web = nullptr;   // the web half that made the view
  std::string bridge_token;  // held by the script of the view's top frame alone
  // The content size last set on a window the user cannot resize. GTK applies it only when
  // the window is next laid out, so the window's own size lags behind until then.
  std::optional<LogicalSize> content_size;
  bool see_through = false;
  bool clickable = false;         // since set_ignore_cursor_events(false)
  GCancellable* reads = nullptr;  // the reads of the page's parts under way
  guint reread_source = 0;        // the read after the entry animation
  GdkRectangle allocated{};       // the view's size when last read for it
  // After its web process ended, the page is loaded again, later each time it ends again soon.
  guint reload_source = 0;
  int quick_process_ends = 0;  // in a row, each soon after the reload before it
  gint64 reloaded_at = 0;      // on the monotonic clock, µs
  bool reloading = false;      // until the load of the page built again is committed
  bool pauses_hotkeys = false;
  bool focused = false;  // has the keyboard focus, for a window that pauses the hotkeys
  // Asked to be shown (and given the focus) while the tray icon was settling: done once the
  // web half opens.
  bool shown_later = false;
  bool presented_later = false;
};

// What the web half asks of the window half. Called on the main thread, except post() and
// is_main_thread().
class WebSide {
 public:
  virtual BackendHost& host() = 0;
  virtual WebWindow* find(const std::string& label) = 0;
  virtual bool post(std::function<void()> task) = 0;
  virtual bool is_main_thread() const = 0;
  // The answer to a request of our scheme for this path.
  virtual AssetResponse serve(std::string_view path) = 0;
  virtual void page_message(const std::string& label, bool our_origin, std::string_view text,
                            std::function<void(bool ok, std::string body)> answer) = 0;
  // The parts of a see-through window its page shows something in.
  virtual void set_parts(GtkWindow* window, std::vector<cairo_rectangle_int_t> parts) = 0;

 protected:
  ~WebSide() = default;
};

// The web half. Made once, on the main thread; every method is called there.
class WebViews {
 public:
  virtual ~WebViews() = default;
  // Puts the view of our page `settings.page` into the built window `w`, in the web process
  // of `related` when there is one.
  virtual void add_view(WebWindow& w, const WindowSettings& settings, const WebWindow* related) = 0;
  virtual void deliver_event(WebWindow& w, const std::string& event,
                             const std::vector<std::uint64_t>& ids,
                             const std::string& payload_json) = 0;
  // Lets the page handle an Escape press as its own.
  virtual void press_escape(WebWindow& w) = 0;
};

// The module's entry point: a new web half, which the caller deletes.
inline constexpr const char* kWebViewsEntry = "tarnix_make_web_views";
using MakeWebViews = WebViews* (*)(WebSide& side, bool automation);

// Opens the module from the program's own folder (or, for a program inside the build tree,
// from the top of that tree) and makes its web half.
Result<std::unique_ptr<WebViews>, std::string> load_web_views(WebSide& side, bool automation);

}  // namespace tarnix::shell::gtk
