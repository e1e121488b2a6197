#include "shell/gtk/session_bus_watch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <gio/gio.h>

#include "shell/gtk/session_bus.h"

namespace tarnix::shell::gtk {
namespace {

using Clock = std::chrono::steady_clock;

// A call waiting this long makes the watch ask the bus itself whether it still answers;
// the question has the rest of the bound.
constexpr auto kSuspectAfter = std::chrono::milliseconds(500);
constexpr auto kPingBound = kBusAnswerBound - kSuspectAfter;
// Calls that never had an answer (the caller's own time-out ended them) are forgotten then.
constexpr auto kForgetAfter = std::chrono::seconds(30);
constexpr std::size_t kMostCallsFollowed = 4096;

// The calls on the connection that wait for an answer, seen by a filter on the connection's
// own thread, and a thread of its own that asks the bus when one waits long.
struct Watch {
  GDBusConnection* bus = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  std::map<guint32, Clock::time_point> waiting;  // serial → sent
  Clock::time_point last_answer{};
};

GDBusMessage* follow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                           gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  const GDBusMessageType type = g_dbus_message_get_message_type(message);
  if (!incoming && type == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
      !(g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED)) {
    std::lock_guard lock(watch->mutex);
    if (watch->waiting.size() < kMostCallsFollowed) {
      watch->waiting.emplace(g_dbus_message_get_serial(message), Clock::now());
      watch->changed.notify_one();
    }
  } else if (incoming && (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN ||
                          type == G_DBUS_MESSAGE_TYPE_ERROR)) {
    std::lock_guard lock(watch->mutex);
    watch->waiting.erase(g_dbus_message_get_reply_serial(message));
    watch->last_answer = Clock::now();
  }
  return message;
}

// When a call has waited kSuspectAfter since it was sent and since the bus last answered
// anything; none while no call waits.
std::optional<Clock::time_point> next_suspicion(Watch& watch) {
  const Clock::time_point now = Clock::now();
  std::erase_if(watch.waiting, [&](const auto& call) { return now - call.second > kForgetAfter; });
  if (watch.waiting.empty()) return std::nullopt;
  Clock::time_point oldest = Clock::time_point::max();
  for (const auto& [serial, sent] : watch.waiting) oldest = std::min(oldest, sent);
  return std::max(oldest, watch.last_answer) + kSuspectAfter;
}

void keep_watch(Watch& watch) {
  std::unique_lock lock(watch.mutex);
  for (;;) {
    std::optional<Clock::time_point> suspicion = next_suspicion(watch);
    if (!suspicion) {
      watch.changed.wait(lock);
      continue;
    }
    if (Clock::now() < *suspicion) {
      watch.changed.wait_until(lock, *suspicion);
      continue;
    }
    lock.unlock();
    const bool answers = bus_answers(watch.bus, kPingBound);
    lock.lock();
    if (answers) {
      // Calls still waiting now wait on the programs they asked, not on the bus.
      watch.last_answer = std::max(watch.last_answer, Clock::now());
      continue;
    }
    break;
  }
  lock.unlock();
  // Every call waiting on the connection ends at once with an error, and every later one.
  g_dbus_connection_close(watch.bus, nullptr, nullptr, nullptr);
  g_idle_add(
      [](gpointer) -> gboolean {
        disable_session_bus();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace

void watch_session_bus(GDBusConnection* bus) {
  // Kept for the whole program: the connection's thread calls the filter until the end.
  auto* watch = new Watch;
  watch->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  g_dbus_connection_add_filter(bus, &follow_calls, watch, nullptr);
  std::thread([watch] { keep_watch(*watch); }).detach();
}

}  // namespace tarnix::shell::gtk
