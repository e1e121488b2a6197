#pragma once

// One instance of the program per user session. The running instance owns the application's
// id as a name on the session bus and answers org.freedesktop.Application.Activate there; a
// later start finds the name taken and calls Activate instead of running. It also holds a
// lock file in the user's runtime folder, which keeps a start that has no session bus (or
// another one) from running beside it.

#include <functional>
#include <string>

#include "shell/backend.h"

typedef struct _GDBusConnection GDBusConnection;

namespace tarnix::shell::gtk {

class SessionInstance {
 public:
  // Claims on `bus` (taken over; none for no bus), with the lock alone otherwise.
  explicit SessionInstance(GDBusConnection* bus) : bus_(bus) {}
  SessionInstance(const SessionInstance&) = delete;
  SessionInstance& operator=(const SessionInstance&) = delete;
  ~SessionInstance();

  // On the main thread, before the loop runs. `on_another_start` runs on the main thread
  // for every later start.
  InstanceClaim claim(const std::string& app_id, std::function<void()> on_another_start);
  // Gives the name and the lock up, for a program about to start itself again. Waits for the
  // bus within its bound: at exit the name goes with the connection.
  void release();
  // The connection claimed on, none without a bus.
  GDBusConnection* bus() const { return bus_; }

 private:
  InstanceClaim activate_running(const std::string& app_id);
  void drop_bus();

  GDBusConnection* bus_ = nullptr;
  unsigned object_id_ = 0;
  bool owns_name_ = false;
  std::string name_;
  int lock_fd_ = -1;
  std::function<void()> on_another_start_;
};

}  // namespace tarnix::shell::gtk
