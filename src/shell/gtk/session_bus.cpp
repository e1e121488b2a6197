/*
 * Connects to the session bus on a private main context and gives up after kBusAnswerBound, so a
 * bus that accepts a connection but never answers cannot stall startup. On giving up, the address
 * in the process environment is replaced with one that the libraries refuse at once. The address
 * the program started with is captured by original_address so that restore_session_bus can put it
 * back. settle_accessibility_bus asks the bus, within the same bound, where the accessibility bus
 * is and stores the answer in the environment.
 */
#include "shell/gtk/session_bus.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <gio/gio.h>

namespace tarnix::shell::gtk {
namespace {

constexpr const char* kAddressVariable = "DBUS_SESSION_BUS_ADDRESS";
// An address that both GLib and libdbus refuse at once.
constexpr const char* kNoBus = "disabled:";

// Captured on the first call and never updated; the other functions call it before touching the
// variable, so it holds the value from before any overwrite with kNoBus.
std::optional<std::string>& original_address() {
  static std::optional<std::string> address = [] {
    const char* value = g_getenv(kAddressVariable);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }();
  return address;
}

// One connection attempt. The callback may come after the caller gave up waiting: it owns
// a reference of its own.
struct Attempt {
  bool done = false;
  GDBusConnection* connection = nullptr;
};

}  // namespace

bool run_within_bound(GMainContext* context, const std::function<bool()>& done) {
  const gint64 deadline =
      g_get_monotonic_time() + std::chrono::microseconds(kBusAnswerBound).count();
  // The source does nothing itself: it only wakes the blocking iteration when the bound passes, so
  // the loop rechecks the deadline even if no other event arrives.
  GSource* timeout = g_timeout_source_new(static_cast<guint>(kBusAnswerBound.count()));
  g_source_set_callback(
      timeout, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
  g_source_attach(timeout, context);
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(context, TRUE);
  g_source_destroy(timeout);
  g_source_unref(timeout);
  // Asked again after the loop, so an answer that came in the last iteration still counts.
  return done();
}

GDBusConnection* connect_session_bus() {
  (void)original_address();
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;  // no bus

  GMainContext* context = g_main_context_new();
  // Pushed as thread default so that the asynchronous connection delivers its callback to this
  // context, not to the main one, which is not running yet.
  g_main_context_push_thread_default(context);
  auto attempt = std::make_shared<Attempt>();
  GCancellable* cancel = g_cancellable_new();
  g_dbus_connection_new_for_address(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel,
      [](GObject*, GAsyncResult* result, gpointer data) {
        // The heap-held shared_ptr given as user data is freed here. Attempt lives until either
        // the caller or the callback, whichever is later, lets go of it.
        std::unique_ptr<std::shared_ptr<Attempt>> held(
            static_cast<std::shared_ptr<Attempt>*>(data));
        Attempt& a = **held;
        a.connection = g_dbus_connection_new_for_address_finish(result, nullptr);
        a.done = true;
      },
      new std::shared_ptr<Attempt>(attempt));
  g_free(address);

  run_within_bound(context, [&] { return attempt->done; });
  g_cancellable_cancel(cancel);
  g_object_unref(cancel);
  g_main_context_pop_thread_default(context);
  // A callback still to come runs whenever this context is next iterated, which is never:
  // its state stays with it.
  g_main_context_unref(context);

  if (attempt->done) {
    // A bus that is not there, or refuses us, is no bus: the program has always gone on so.
    return attempt->connection;
  }
  // Disabling here makes GTK's own later use of the bus fail at once instead of waiting on the
  // same silent bus.
  disable_session_bus();
  return nullptr;
}

void disable_session_bus() {
  (void)original_address();
  // Returns early when the bus is already disabled, so the message is printed once even if several
  // parts of the program give up.
  if (g_strcmp0(g_getenv(kAddressVariable), kNoBus) == 0) return;
  g_setenv(kAddressVariable, kNoBus, TRUE);
  std::fprintf(stderr, "tarnix: the session bus does not answer; going on without it\n");
}

void settle_accessibility_bus(GDBusConnection* bus) {
  constexpr const char* kAccessibilityBus = "AT_SPI_BUS_ADDRESS";
  // An accessibility address already in the environment is left as it is.
  if (!bus || g_getenv(kAccessibilityBus)) return;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, static_cast<int>(kBusAnswerBound.count()),
      nullptr, &error);
  if (reply) {
    const char* address = nullptr;
    // &s borrows the string from reply, so it goes into the environment before reply is released.
    g_variant_get(reply, "(&s)", &address);
    g_setenv(kAccessibilityBus, address, TRUE);
    g_variant_unref(reply);
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    // Only a time-out disables the accessibility bus. Any other error leaves the variable unset,
    // so the views ask for it themselves.
    g_setenv(kAccessibilityBus, kNoBus, TRUE);
  }
  if (error) g_error_free(error);
}

void restore_session_bus() {
  const auto& address = original_address();
  // With no variable at start, it is unset rather than set empty, matching how the program was
  // first started.
  if (address) {
    g_setenv(kAddressVariable, address->c_str(), TRUE);
  } else {
    g_unsetenv(kAddressVariable);
  }
}

}  // namespace tarnix::shell::gtk
