/*
 * Turns a grant's permission strings into the set of operation names that its windows may call,
 * and answers the bridge's checks against it. operation_catalogue lists each group with its
 * operations and the subset that "group:default" grants. resolve_grant maps each permission
 * through the catalogue to "group.op" names. CapabilityList then checks the page's origin, the
 * exact operation name and the window label, matched by glob. It also matches opener URLs against
 * allow and deny patterns.
 */
#include "shell/capabilities.h"

#include <algorithm>

namespace tarnix::shell {

const std::vector<OperationGroup>& operation_catalogue() {
  // Groups whose default set is everything they hold list it as such; the others name it.
  static const std::vector<OperationGroup> catalogue = [] {
    auto all = [](std::string name, std::vector<std::string> ops) {
      // Sets the default set to every operation of the group.
      return OperationGroup{std::move(name), ops, ops};
    };
    // Groups written in brace form name a smaller default set. clipboard and global_hotkey have an
    // empty one, so their "default" permission grants nothing and each operation must be allowed
    // by name.
    std::vector<OperationGroup> groups = {
        all("app", {"name", "version", "identifier", "shell_version", "bundle_type",
                    "register_listener", "remove_listener", "supports_multiple_windows"}),
        all("event", {"listen", "unlisten", "emit", "emit_to"}),
        all("image", {"new", "from_bytes", "from_path", "rgba", "size"}),
        all("menu", {"new",
                     "append",
                     "prepend",
                     "insert",
                     "remove",
                     "remove_at",
                     "items",
                     "get",
                     "popup",
                     "create_default",
                     "set_as_app_menu",
                     "set_as_window_menu",
                     "text",
                     "set_text",
                     "is_enabled",
                     "set_enabled",
                     "set_accelerator",
                     "set_as_windows_menu_for_app",
                     "set_as_help_menu_for_app",
                     "is_checked",
                     "set_checked",
                     "set_icon"}),
        all("path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
                     "basename", "is_absolute"}),
        all("resources", {"close"}),
        all("tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                     "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
                     "set_show_menu_on_left_click", "rect"}),
        {"webview",
         {"get_all_webviews", "webview_position", "webview_size", "toggle_devtools",
          "create_webview_window", "create_webview", "set_webview_size", "set_webview_position",
          "set_webview_focus", "set_webview_zoom", "print", "reparent", "clear_all_browsing_data"},
         {"get_all_webviews", "webview_position", "webview_size", "toggle_devtools"}},
        {"window",
         {"get_all_windows",
          "scale_factor",
          "inner_position",
          "outer_position",
          "inner_size",
          "outer_size",
          "is_fullscreen",
          "is_minimized",
          "is_maximized",
          "is_focused",
          "is_decorated",
          "is_resizable",
          "is_maximizable",
          "is_minimizable",
          "is_closable",
          "is_visible",
          "is_enabled",
          "is_always_on_top",
          "is_sticky",
          "title",
          "current_monitor",
          "primary_monitor",
          "monitor_from_point",
          "available_monitors",
          "cursor_position",
          "theme",
          "is_skip_taskbar",
          "toggle_maximize",
          "close",
          "create",
          "hide",
          "show",
          "set_size",
          "set_position",
          "set_focus",
          "set_always_on_top",
          "set_ignore_cursor_events",
          "maximize",
          "unmaximize",
          "minimize",
          "unminimize",
          "set_title",
          "set_resizable",
          "set_decorations",
          "start_dragging",
          "set_fullscreen",
          "destroy",
          "center"},
         {"get_all_windows",    "scale_factor",
          "inner_position",     "outer_position",
          "inner_size",         "outer_size",
          "is_fullscreen",      "is_minimized",
          "is_maximized",       "is_focused",
          "is_decorated",       "is_resizable",
          "is_maximizable",     "is_minimizable",
          "is_closable",        "is_visible",
          "is_enabled",         "is_always_on_top",
          "is_sticky",          "title",
          "current_monitor",    "primary_monitor",
          "monitor_from_point", "available_monitors",
          "cursor_position",    "theme",
          "is_skip_taskbar",    "toggle_maximize"}},
        all("autostart", {"enable", "disable", "is_enabled"}),
        {"clipboard", {"read_text", "write_text", "read_image", "write_image", "clear"}, {}},
        all("dialog", {"message", "save", "open"}),
        {"global_hotkey",
         {"is_registered", "register", "register_all", "unregister", "unregister_all"},
         {}},
        all("opener", {"open_url", "reveal_item_in_dir"}),
        all("process", {"exit", "restart"}),
        all("updater", {"check", "download", "install", "download_and_install"}),
    };
    return groups;
  }();
  return catalogue;
}

CapabilityList::CapabilityList(std::vector<std::string> windows, bool remote_origins,
                               std::set<std::string> operations, UrlScope opener_scope)
    : windows_(std::move(windows)),
      remote_origins_(remote_origins),
      operations_(std::move(operations)),
      opener_scope_(std::move(opener_scope)) {}

// All three must hold: a page of another origin needs a grant that allows remote origins, the
// operation must match a "group.op" name exactly, and the label must match one of the window
// patterns. An empty pattern list allows no window.
bool CapabilityList::allows(std::string_view label, bool our_origin,
                            std::string_view operation) const {
  if (!our_origin && !remote_origins_) return false;
  if (!operations_.contains(std::string(operation))) return false;
  return std::any_of(windows_.begin(), windows_.end(),
                     [&](const std::string& p) { return glob_match(p, label); });
}

// Deny wins over allow, and an empty allow list opens nothing; each pattern is matched by
// glob_match against the whole URL.
bool CapabilityList::opener_allows(std::string_view url) const {
  auto matches = [&](const std::vector<std::string>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return glob_match(p, url); });
  };
  return matches(opener_scope_.allow) && !matches(opener_scope_.deny);
}

// Each permission is "group:default" or "group:allow-op-name". For example,
// "window:allow-set-size" becomes "window.set_size", and "event:default" adds event.listen,
// event.unlisten, event.emit and event.emit_to.
Result<CapabilityList, std::string> resolve_grant(const Grant& grant) {
  std::set<std::string> operations;
  for (const std::string& permission : grant.permissions) {
    const std::size_t colon = permission.find(':');
    const std::string group_name = permission.substr(0, colon);
    // Without a colon the rest is empty, which matches neither form and is rejected below.
    const std::string rest = colon == std::string::npos ? "" : permission.substr(colon + 1);
    const auto& catalogue = operation_catalogue();
    auto group = std::find_if(catalogue.begin(), catalogue.end(),
                              [&](const OperationGroup& g) { return g.name == group_name; });
    // An unknown group or operation fails the whole grant, naming that permission.
    if (group == catalogue.end()) return unexpected("unknown permission " + permission);
    if (rest == "default") {
      for (const std::string& op : group->default_set) operations.insert(group_name + "." + op);
      continue;
    }
    if (!rest.starts_with("allow-")) return unexpected("unknown permission " + permission);
    // Skips the six characters of "allow-", then turns dashes into underscores to match the
    // catalogue's names.
    std::string op = rest.substr(6);
    std::replace(op.begin(), op.end(), '-', '_');
    if (std::find(group->operations.begin(), group->operations.end(), op) ==
        group->operations.end()) {
      return unexpected("unknown permission " + permission);
    }
    // The set drops duplicates, so an operation granted twice, or also through default, is stored
    // once.
    operations.insert(group_name + "." + op);
  }
  return CapabilityList(grant.windows, grant.remote_origins, std::move(operations),
                        grant.opener_scope);
}

// Only '*' is special, matching any run of characters, including none; every other character, '?'
// too, must match itself, and the whole text must be consumed.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtracking point for the last '*'.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // Remembers the star and the text position, trying the star first as empty.
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch after a star, the star takes one more character and matching restarts just
      // after it: "a*c" against "abc" fails 'c' against 'b', retries with the star taking "b",
      // then matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left at the pattern's end were skipped as empty, so "main*" matches "main"; an empty
  // pattern matches only empty text.
  return p == pattern.size();
}

}  // namespace tarnix::shell
