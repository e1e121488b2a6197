#pragma once

// The real backend: GTK 3 windows hosting WebKitGTK 4.1 web views that load our pages from
// the "tarnix" scheme, an Ayatana AppIndicator tray icon, XDG autostart for launch at
// login. Opens the display given by DISPLAY; the calling thread becomes the main thread.
// WebKit comes last: once the first tray icon has registered (or failed to, or found no
// StatusNotifier watcher to register with) the web views are loaded from the module
// tarnix-web.so and put into the windows built until then; without a tray they come with
// the first window.

#include <memory>
#include <string>

#include "base/result.h"
#include "shell/backend.h"

namespace tarnix::shell {

// The origin every page of ours is loaded from.
inline constexpr std::string_view kPageOrigin = "tarnix://localhost";

struct GtkOptions {
  // WebKit's automation allowed on the one web context, for WebDriver sessions driving the
  // windows built as automation targets. Never in a normal start.
  bool automation = false;
};

Result<std::unique_ptr<Backend>, std::string> make_gtk_backend(GtkOptions options = {});

}  // namespace tarnix::shell
