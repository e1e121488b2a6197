#pragma once

// The running instance's door for later starts where the session bus cannot carry the
// request: a Unix socket beside the instance's lock file, open to the same user only (the
// file's mode and the peer's credentials). A later start sends its startup-notification id
// on one line; the running instance answers "ok" and comes forward.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarnix::shell::gtk {

class InstanceSocket {
 public:
  // Listens at `path` on the main loop; a file left there by an instance that ended is
  // replaced (the caller holds the lock). None when it cannot listen. `on_knock` runs on the
  // main thread with the id the later start sent (empty for none).
  static std::unique_ptr<InstanceSocket> listen(const std::string& path,
                                                std::function<void(const std::string&)> on_knock);
  InstanceSocket(const InstanceSocket&) = delete;
  InstanceSocket& operator=(const InstanceSocket&) = delete;
  // Stops listening and removes the file.
  ~InstanceSocket();

  // A later start that connected; its callbacks end it and pass its line on.
  struct Caller;
  void drop(Caller* caller);
  void knocked(const std::string& startup_id);

 private:
  InstanceSocket() = default;
  void accept_callers();

  std::string path_;
  int fd_ = -1;
  unsigned watch_ = 0;
  std::function<void(const std::string&)> on_knock_;
  std::vector<std::unique_ptr<Caller>> callers_;
};

// Asks the instance listening at `path` to come forward, within the bus's bound; true when
// it answered that it will.
bool knock_on_instance(const std::string& path, const std::string& startup_id);

}  // namespace tarnix::shell::gtk
