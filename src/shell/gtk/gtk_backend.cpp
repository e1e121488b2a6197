#include "shell/gtk/gtk_backend.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "shell/gtk/gtk_backend_class.h"
#include "shell/gtk/session_bus.h"

namespace tarnix::shell {
namespace gtk {

GtkBackend::GtkBackend(GtkOptions options, GDBusConnection* bus)
    : options_(options),
      main_thread_(std::this_thread::get_id()),
      own_path_(started_from()),
      instance_(bus) {}

GtkBackend::~GtkBackend() {
  trays_.clear();
  for (auto& [label, w] : windows_) {
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    stop_page_timers_and_reads(*w);
    gtk_widget_destroy(GTK_WIDGET(w->window));
    if (w->content) g_object_unref(w->content);
  }
  if (tray_bound_) g_source_remove(tray_bound_);
  g_cancellable_cancel(watcher_query_);
  g_object_unref(watcher_query_);
}

void GtkBackend::attach(BackendHost& host) {
  host_ = &host;
  const Image& icon = host.context().default_window_icon;
  if (icon.width && icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }
}

std::optional<int> GtkBackend::run() {
  g_idle_add(
      [](gpointer self) -> gboolean {
        static_cast<GtkBackend*>(self)->host_->loop_ready();
        return G_SOURCE_REMOVE;
      },
      this);
  running_ = true;
  gtk_main();
  running_ = false;
  return exit_code_;
}

bool GtkBackend::post(std::function<void()> task) {
  if (ended_) return false;
  auto* held = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return true;
}

// The teardown runs from the loop, never inside the signal (a menu click, a page's
// command) that asked for it.
void GtkBackend::quit(int code) {
  if (!running_) {
    if (restart_) {
      exec_self();
      std::exit(1);  // it could not start again
    }
    std::exit(code);
  }
  if (ended_.exchange(true)) return;
  exit_code_ = code;
  g_idle_add(
      [](gpointer self) -> gboolean {
        static_cast<GtkBackend*>(self)->close_everything();
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      this);
}

InstanceClaim GtkBackend::claim_instance(const std::string& app_id) {
  return instance_.claim(app_id, [this] {
    if (!ended_) host_->another_start();
  });
}

// The same way out as quit(0): the program's clean-up at exit runs before exec_self.
void GtkBackend::restart() {
  if (!ended_) restart_ = true;
  quit(0);
}

void GtkBackend::exec_self() {
  instance_.release();  // for the program started again
  gtk::restore_session_bus();
  std::vector<std::string> args = own_arguments();
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(own_path_.c_str(), argv.data());
}

// X11 has no Dock: the policy only tells whether the program shows as a regular
// application, which its windows already do.
bool GtkBackend::set_activation_policy(ActivationPolicy policy) {
  policy_ = policy;
  return true;
}

std::unique_ptr<GlobalHotkeys> GtkBackend::make_global_hotkeys() {
  return gtk::make_global_hotkeys();
}

std::unique_ptr<LaunchAtLogin> GtkBackend::make_launch_at_login(
    const std::vector<std::string>& args) {
  std::string name = host_->context().config.product_name;
  for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
  return gtk::make_xdg_autostart(name, args);
}

void GtkBackend::close_everything() {
  closing_ = true;
  trays_.clear();
  while (!windows_.empty()) {
    gtk_widget_destroy(GTK_WIDGET(windows_.begin()->second->window));
  }
}

// The path the program was started from, read at start: after an update has replaced the
// application folder, /proc/self/exe still names the old program, the path the new one.
std::string GtkBackend::started_from() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return "/proc/self/exe";
  path.resize(static_cast<std::size_t>(n));
  return path;
}

std::vector<std::string> GtkBackend::own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

}  // namespace gtk

Result<std::unique_ptr<Backend>, std::string> make_gtk_backend(GtkOptions options) {
  // Before GTK starts, which asks the bus too.
  GDBusConnection* bus = gtk::connect_session_bus();
  if (!gtk_init_check(nullptr, nullptr)) {
    if (bus) g_object_unref(bus);
    return unexpected(std::string("cannot open the display"));
  }
  return std::unique_ptr<Backend>(std::make_unique<gtk::GtkBackend>(options, bus));
}

}  // namespace tarnix::shell
