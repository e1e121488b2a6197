#pragma once

// Programs a test starts: each dies with the test process, even when the test crashes, and
// is ended when its handle goes.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnix::testing {

struct SpawnOptions {
  std::map<std::string, std::string> env;  // set on top of the test's environment
  bool pipe_stdin = false;
  bool pipe_stdout = false;
  bool quiet = false;  // standard error to /dev/null
  int pass_fd = -1;    // handed to the child as file descriptor 3
};

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const SpawnOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return stdin_fd_; }
  int stdout_fd() const { return stdout_fd_; }

  // The next line of its standard output; absent at end of output or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  void write(const std::string& text);
  void close_stdin();

  // Has it ended? Its exit status when so.
  std::optional<int> poll_exit();
  // Waits for its end and answers its exit status (-1 when a signal ended it).
  int wait();
  // Ends it (SIGTERM, then SIGKILL) and waits.
  void stop();

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string buffered_;
  std::optional<int> status_;
};

struct CommandResult {
  int status;
  std::string out;
};

// Runs a command to its end and answers its exit status and standard output.
CommandResult run_command(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tarnix::testing
