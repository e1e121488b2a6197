#pragma once

// Pieces of the GTK backend shared between its files.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

#include "shell/backend.h"

namespace tarnix::shell::gtk {

// A new secret for one window's bridge: 32 hexadecimal digits from the kernel's random source.
std::string bridge_token();
// The script injected at document start into the top frame of our pages: window.__TARNIX__
// with invoke, listen and the window's label, and the dispatcher the native side calls with
// events. It starts every message with the token.
std::string page_script(std::string_view label, std::string_view token);
// The page call in a bridge message: what follows the token, or none when the message does
// not start with it (it came from a frame without our script).
std::optional<std::string_view> call_after_token(std::string_view message, std::string_view token);
// One event for the listeners with these ids, as the JSON text the dispatch function takes.
// The function's body never changes and the event travels as its argument: a web process keeps
// the source of every script it was given to evaluate, so a new script per event would grow
// it by the payload each time.
const char* dispatch_function();
std::string dispatch_message(const std::string& event, const std::vector<std::uint64_t>& ids,
                             const std::string& payload_json);

// Whether a URI belongs to our origin ("tarnix://localhost/...").
bool is_our_uri(std::string_view uri);

class Indicator;  // one tray icon
void destroy_indicator(Indicator* indicator);
struct IndicatorDeleter {
  void operator()(Indicator* i) const { destroy_indicator(i); }
};
using IndicatorPtr = std::unique_ptr<Indicator, IndicatorDeleter>;

// `on_connection` hears whether the icon is registered with the StatusNotifier watcher, each
// time that changes.
IndicatorPtr make_indicator(BackendHost& host, const TraySettings& settings, Outcome& outcome,
                            std::function<void(bool connected)> on_connection = {});
// Asks the session bus whether a StatusNotifier watcher runs, the one a tray icon registers
// with; `answer` hears it on the main thread, unless `cancel` was cancelled first. No bus is
// no watcher.
void ask_whether_a_tray_watcher_runs(GCancellable* cancel, std::function<void(bool runs)> answer);
bool indicator_set_icon(Indicator& indicator, const Image& icon, bool as_template);
bool indicator_set_menu(Indicator& indicator, const Menu& menu);
// The icon is drawn without a StatusNotifier host (none runs, or it went): the GTK menu
// shown on a click then needs the items.
void indicator_has_no_host(Indicator& indicator);
bool indicator_set_tooltip(Indicator& indicator, const std::string& tooltip);

std::unique_ptr<UrlOpener> make_url_opener();
std::unique_ptr<Dialogs> make_dialogs();
std::unique_ptr<Clipboard> make_clipboard();
std::unique_ptr<GlobalHotkeys> make_global_hotkeys();
std::unique_ptr<LaunchAtLogin> make_xdg_autostart(std::string name, std::vector<std::string> args);

}  // namespace tarnix::shell::gtk
