// Two stand-ins for a desktop that the end-to-end test needs:
//   e2e_helper watch FILE [--registrant]
//                           a StatusNotifierWatcher on the session bus; each registered tray
//                           item is appended to FILE as "<unique name> <item> <unix time>",
//                           with --registrant followed by what the registering process was
//                           at that moment, before it had the answer: "web_processes=N"
//                           (WebKit web processes among its descendants) and
//                           "webkit_mapped=0|1" (WebKit's library in its memory) and
//                           "windows_shown=N" (its top-level X windows that are mapped).
//   e2e_helper close WINDOW asks an X window to close, as a window manager's close button
//                           does (WM_DELETE_WINDOW).
//   e2e_helper grabbed KEY  succeeds when another client holds Control+Alt+KEY (a keysym
//                           name) as a grab on the root window.
//   e2e_helper frozen-bus PATH
//                           a session bus that is not there for its clients: it listens on
//                           the Unix socket PATH, accepts every connection and never answers.
//   e2e_helper tray FILE    an X system tray: owns the tray selection of screen 0 and appends
//                           "docked <window>" to FILE for each icon that asks to be docked.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

std::string g_file;
std::string g_items;  // the last registered item
bool g_registrant = false;

// The process id behind a bus name, 0 when the bus does not tell.
unsigned registrant_pid(GDBusConnection* bus, const char* sender) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return 0;
  unsigned pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return pid;
}

// How many top-level windows of the process `pid` (by _NET_WM_PID) are mapped, or -1 with
// no X server to ask.
int windows_shown(unsigned pid) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return -1;
  const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0, shown = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, left = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format,
                             &items, &left, &data) != Success)
        continue;
      const bool ours =
          data && items == 1 && format == 32 && *reinterpret_cast<unsigned long*>(data) == pid;
      if (data) XFree(data);
      XWindowAttributes attributes;
      if (ours && XGetWindowAttributes(display, children[i], &attributes) &&
          attributes.map_state != IsUnmapped)
        ++shown;
    }
    if (children) XFree(children);
  }
  XCloseDisplay(display);
  return static_cast<int>(shown);
}

// " web_processes=N webkit_mapped=0|1 windows_shown=N" for the process `pid`.
std::string registrant_state(unsigned pid) {
  namespace fs = std::filesystem;
  std::multimap<unsigned, std::pair<unsigned, std::string>> children;  // parent -> (pid, name)
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
      continue;
    const unsigned parent = std::strtoul(stat.c_str() + close + 4, nullptr, 10);
    children.emplace(parent, std::pair(std::strtoul(name.c_str(), nullptr, 10),
                                       stat.substr(open + 1, close - open - 1)));
  }
  int web = 0;
  std::vector<unsigned> todo{pid};
  while (!todo.empty()) {
    const unsigned p = todo.back();
    todo.pop_back();
    auto [begin, end] = children.equal_range(p);
    for (auto it = begin; it != end; ++it) {
      if (it->second.second.starts_with("WebKitWebProces")) ++web;
      todo.push_back(it->second.first);
    }
  }
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  bool mapped = false;
  for (std::string line; !mapped && std::getline(maps, line);) {
    mapped = line.find("libwebkit2gtk") != std::string::npos;
  }
  return " web_processes=" + std::to_string(web) + " webkit_mapped=" + (mapped ? "1" : "0") +
         " windows_shown=" + std::to_string(windows_shown(pid));
}

void on_call(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
             GVariant* params, GDBusMethodInvocation* call, gpointer) {
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const char* item = nullptr;
    g_variant_get(params, "(&s)", &item);
    g_items = item;
    const double at = g_get_real_time() / 1e6;
    const std::string state = g_registrant ? registrant_state(registrant_pid(bus, sender)) : "";
    if (FILE* f = std::fopen(g_file.c_str(), "a")) {
      std::fprintf(f, "%s %s %.6f%s\n", sender, item, at, state.c_str());
      std::fclose(f);
    }
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", item), nullptr);
  }
  g_dbus_method_invocation_return_value(call, nullptr);
}

GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* name,
                 GError**, gpointer) {
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  if (!g_items.empty()) g_variant_builder_add(&b, "s", g_items.c_str());
  return g_variant_builder_end(&b);
}

int watch(const char* file) {
  g_file = file;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                    nullptr, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const char*, gpointer loop) {
        std::fprintf(stderr, "could not own the watcher name\n");
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
      },
      loop, nullptr);
  g_main_loop_run(loop);
  return 1;
}

int close_window(const char* id) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::strtoul(id, nullptr, 0);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XCloseDisplay(display);
  return 0;
}

bool g_refused = false;

// Our own grab of the combination is refused exactly when another client holds it.
int grabbed(const char* key) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 2;
  const KeySym sym = XStringToKeysym(key);
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
  if (!code) {
    XCloseDisplay(display);
    return 2;
  }
  XSetErrorHandler([](Display*, XErrorEvent* e) {
    if (e->error_code == BadAccess) g_refused = true;
    return 0;
  });
  const ::Window root = DefaultRootWindow(display);
  XGrabKey(display, code, ControlMask | Mod1Mask, root, False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  if (!g_refused) XUngrabKey(display, code, ControlMask | Mod1Mask, root);
  XCloseDisplay(display);
  return g_refused ? 0 : 1;
}

// The time on the monotonic clock in ms, as the program's command trace and the stand-ins
// print it.
int print_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::printf("%.1f\n",
              static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6);
  return 0;
}

int frozen_bus(const char* path) {
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (listener < 0 || std::strlen(path) >= sizeof address.sun_path) return 1;
  std::strcpy(address.sun_path, path);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 64) != 0) {
    std::perror("frozen-bus");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  // Every connection stays open and unread: its client waits for an answer that never comes.
  std::vector<int> held;
  for (;;) {
    const int client = accept(listener, nullptr, nullptr);
    if (client >= 0) held.push_back(client);
  }
}

int system_tray(const char* file) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const ::Window root = DefaultRootWindow(display);
  const ::Window own = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
  const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  XSetSelectionOwner(display, selection, own, CurrentTime);
  if (XGetSelectionOwner(display, selection) != own) return 1;
  // Tray icons wait for this announcement to find the tray.
  XEvent manager{};
  manager.xclient.type = ClientMessage;
  manager.xclient.window = root;
  manager.xclient.message_type = XInternAtom(display, "MANAGER", False);
  manager.xclient.format = 32;
  manager.xclient.data.l[0] = CurrentTime;
  manager.xclient.data.l[1] = static_cast<long>(selection);
  manager.xclient.data.l[2] = static_cast<long>(own);
  XSendEvent(display, root, False, StructureNotifyMask, &manager);
  XFlush(display);
  std::printf("ready\n");
  std::fflush(stdout);
  constexpr long kRequestDock = 0;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ClientMessage || event.xclient.message_type != opcode ||
        event.xclient.data.l[1] != kRequestDock)
      continue;
    if (FILE* f = std::fopen(file, "a")) {
      std::fprintf(f, "docked 0x%lx\n", static_cast<unsigned long>(event.xclient.data.l[2]));
      std::fclose(f);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "watch") == 0) return watch(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "watch") == 0 &&
      std::strcmp(argv[3], "--registrant") == 0) {
    g_registrant = true;
    return watch(argv[2]);
  }
  if (argc == 3 && std::strcmp(argv[1], "close") == 0) return close_window(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "now") == 0) return print_now();
  if (argc == 3 && std::strcmp(argv[1], "grabbed") == 0) return grabbed(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "frozen-bus") == 0) return frozen_bus(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "tray") == 0) return system_tray(argv[2]);
  std::fprintf(stderr,
               "usage: e2e_helper watch FILE [--registrant] | close WINDOW | now | grabbed KEY | "
               "frozen-bus PATH | tray FILE\n");
  return 2;
}
