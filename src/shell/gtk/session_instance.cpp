#include "shell/gtk/session_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include "shell/gtk/session_bus.h"

namespace tarnix::shell::gtk {
namespace {

constexpr const char* kApplicationInterface = R"(
<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" name="platform_data" direction="in"/></method>
  </interface>
</node>)";
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1, kExists = 3, kAlreadyOwner = 4;
constexpr int kActivateTimeoutMs = 10000;

// The object path of an application's bus name, as the freedesktop rule derives it.
std::string object_path(const std::string& name) {
  std::string path = "/" + name;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

GDBusInterfaceInfo* application_interface() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kApplicationInterface, nullptr);
  return info->interfaces[0];
}

// The startup-notification id this start was launched with, which lets the running
// instance's window come forward past a window manager's focus-stealing prevention.
const char* own_startup_id() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return gdk_x11_display_get_startup_notification_id(display);
}

void take_startup_id(GVariant* platform_data) {
  const char* id = nullptr;
  GdkDisplay* display = gdk_display_get_default();
  if (g_variant_lookup(platform_data, "desktop-startup-id", "&s", &id) && display &&
      GDK_IS_X11_DISPLAY(display) && g_utf8_validate(id, -1, nullptr)) {
    gdk_x11_display_set_startup_notification_id(display, id);
  }
}

void on_activate(GDBusConnection*, const char*, const char*, const char*, const char*,
                 GVariant* params, GDBusMethodInvocation* call, gpointer handler) {
  GVariant* platform_data = g_variant_get_child_value(params, 0);
  take_startup_id(platform_data);
  g_variant_unref(platform_data);
  g_dbus_method_invocation_return_value(call, nullptr);
  (*static_cast<std::function<void()>*>(handler))();
  gdk_notify_startup_complete();
}

// A call to the bus within its bound; a bus that lets the bound pass is disabled for the
// program, which goes on as without one.
GVariant* call_bus(GDBusConnection* bus, const char* destination, const char* path,
                   const char* interface, const char* method, GVariant* args,
                   const GVariantType* reply_type, GDBusCallFlags flags, bool& timed_out) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, destination, path, interface, method, args, reply_type, flags,
      static_cast<int>(kBusAnswerBound.count()), nullptr, &error);
  timed_out = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  if (error) g_error_free(error);
  return reply;
}

}  // namespace

SessionInstance::~SessionInstance() {
  // No wait for the bus here: the name goes with the connection when the process ends.
  drop_bus();
  if (lock_fd_ >= 0) close(lock_fd_);
}

InstanceClaim SessionInstance::claim(const std::string& app_id,
                                     std::function<void()> on_another_start) {
  on_another_start_ = std::move(on_another_start);
  name_ = app_id;
  // Without a session bus (or with a name the bus cannot take) the lock alone decides.
  if (bus_ && (!g_dbus_is_name(app_id.c_str()) || g_dbus_is_unique_name(app_id.c_str()))) {
    drop_bus();
  }
  if (bus_) {
    // The object is there before the name, so a start that finds the name finds it too.
    static const GDBusInterfaceVTable vtable = {&on_activate, nullptr, nullptr, {}};
    object_id_ = g_dbus_connection_register_object(bus_, object_path(app_id).c_str(),
                                                   application_interface(), &vtable,
                                                   &on_another_start_, nullptr, nullptr);
    bool timed_out = false;
    GVariant* reply =
        call_bus(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "RequestName", g_variant_new("(su)", app_id.c_str(), kDoNotQueue),
                 G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, timed_out);
    guint32 answer = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &answer);
      g_variant_unref(reply);
    }
    owns_name_ = answer == kPrimaryOwner || answer == kAlreadyOwner;
    if (timed_out) {
      disable_session_bus();
      drop_bus();
    } else if (answer == kExists) {
      InstanceClaim claim = activate_running(app_id);
      release();
      return claim;
    }
  }

  const char* folder = g_get_user_runtime_dir();
  g_mkdir_with_parents(folder, 0700);
  std::string lock_path = std::string(folder) + "/" + app_id + ".lock";
  lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ >= 0 && flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    const bool taken = errno == EWOULDBLOCK;
    close(lock_fd_);
    lock_fd_ = -1;
    if (taken) {
      release();
      return InstanceClaim::AnotherRuns;
    }
  }
  return InstanceClaim::First;  // a lock that cannot be made does not keep the program from running
}

InstanceClaim SessionInstance::activate_running(const std::string& app_id) {
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
  if (const char* startup_id = own_startup_id()) {
    g_variant_builder_add(&platform_data, "{sv}", "desktop-startup-id",
                          g_variant_new_string(startup_id));
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, app_id.c_str(), object_path(app_id).c_str(), "org.freedesktop.Application", "Activate",
      g_variant_new("(a{sv})", &platform_data), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kActivateTimeoutMs, nullptr, nullptr);
  if (!reply) return InstanceClaim::AnotherRuns;
  g_variant_unref(reply);
  return InstanceClaim::Activated;
}

void SessionInstance::release() {
  if (bus_ && owns_name_) {
    bool timed_out = false;
    GVariant* reply =
        call_bus(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "ReleaseName", g_variant_new("(s)", name_.c_str()), nullptr,
                 G_DBUS_CALL_FLAGS_NONE, timed_out);
    if (reply) g_variant_unref(reply);
  }
  drop_bus();
  if (lock_fd_ >= 0) close(lock_fd_);
  lock_fd_ = -1;
}

void SessionInstance::drop_bus() {
  if (bus_) {
    if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
    g_object_unref(bus_);
  }
  bus_ = nullptr;
  object_id_ = 0;
  owns_name_ = false;
}

}  // namespace tarnix::shell::gtk
