/*
 * Starts test programs with fork and execvpe, wiring stdin, stdout, stderr and one extra
 * descriptor as SpawnOptions asks, and tracks when they end. Each child asks the kernel for
 * SIGKILL when its parent dies and starts its own process group. stop escalates from SIGTERM to
 * SIGKILL, and poll_exit caches the exit status so that wait and stop can follow in any order.
 * run_command reads a child's whole output before waiting for it, and TempDir creates a scratch
 * folder and removes it again.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace tarnix::testing {
namespace {

using std::chrono::steady_clock;

void make_pipe(int fds[2]) {
  // O_CLOEXEC keeps each pipe end out of programs exec'd later; the child's dup2 copies on
  // descriptors 0 and 1 do not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (options.pipe_stdin) make_pipe(in);
  if (options.pipe_stdout) make_pipe(out);

  // Built before fork: only async-signal-safe calls may follow it.
  std::vector<std::string> env_strings;
  // Keeps each inherited variable whose name options.env does not set, then appends options.env,
  // so a key given there replaces the inherited one.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!options.env.contains(entry.substr(0, entry.find('=')))) env_strings.push_back(entry);
  }
  for (const auto& [key, value] : options.env) env_strings.push_back(key + "=" + value);
  std::vector<char*> envp, args;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // If the parent died before prctl took effect, the child was already reparented, so the
    // getppid check exits rather than outliving it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // Its own process group lets a caller signal the child and all its descendants at once with
    // kill(-pid).
    setpgid(0, 0);
    // Without a pipe, stdin comes from /dev/null, so the child never reads the test's own input.
    dup2(options.pipe_stdin ? in[0] : devnull, 0);
    if (options.pipe_stdout) dup2(out[1], 1);
    if (options.quiet) dup2(devnull, 2);
    // dup2 leaves descriptor 3 without close-on-exec, so it survives execvpe.
    if (options.pass_fd >= 0) dup2(options.pass_fd, 3);
    execvpe(args[0], args.data(), envp.data());
    // 127 reports that the program could not be executed.
    _exit(127);
  }
  // Closing the parent's copies of the child's pipe ends lets reads see end of file once the child
  // closes its stdout.
  close(devnull);
  if (options.pipe_stdin) {
    close(in[0]);
    stdin_fd_ = in[1];
  }
  if (options.pipe_stdout) {
    close(out[1]);
    stdout_fd_ = out[0];
  }
}

ChildProcess::~ChildProcess() {
  stop();
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  for (;;) {
    if (auto lf = buffered_.find('\n'); lf != std::string::npos) {
      std::string line = buffered_.substr(0, lf);
      buffered_.erase(0, lf + 1);
      return line;
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{stdout_fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes round the loop again, and the deadline check above
    // ends the wait.
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    ssize_t n = ::read(stdout_fd_, chunk, sizeof chunk);
    // End of output or a read error; any bytes after the last newline stay buffered.
    if (n <= 0) return std::nullopt;
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

void ChildProcess::write(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // Loops because a pipe write may take only part of the text.
    ssize_t n = ::write(stdin_fd_, text.data() + done, text.size() - done);
    if (n <= 0) throw std::runtime_error("write to child failed");
    done += static_cast<std::size_t>(n);
  }
}

void ChildProcess::close_stdin() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stdin_fd_ = -1;
}

std::optional<int> ChildProcess::poll_exit() {
  // A cached status is answered without calling waitpid again, since a reaped pid cannot be waited
  // for twice.
  if (status_ || pid_ < 0) return status_;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return status_;
}

void ChildProcess::stop() {
  if (pid_ < 0 || poll_exit()) return;
  kill(pid_, SIGTERM);
  // Gives the child 3 s to end after SIGTERM, checking every 5 ms.
  const auto deadline = steady_clock::now() + std::chrono::seconds(3);
  while (!poll_exit() && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!poll_exit()) {
    kill(pid_, SIGKILL);
    wait();
  }
}

int ChildProcess::wait() {
  if (!poll_exit()) {
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = status;
  }
  // WEXITSTATUS only has meaning when the child exited normally; an end by signal gives -1.
  return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
}

CommandResult run_command(const std::vector<std::string>& argv, const SpawnOptions& options) {
  SpawnOptions piped = options;
  piped.pipe_stdout = true;
  ChildProcess child(argv, piped);
  std::string out;
  char chunk[65536];
  // Reading to end of file before waiting keeps a child with more output than the pipe holds from
  // blocking forever.
  for (ssize_t n; (n = ::read(child.stdout_fd(), chunk, sizeof chunk)) > 0;) {
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return {child.wait(), out};
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnix-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the folder with
  // owner-only access.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors are ignored, so the destructor never throws.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tarnix::testing
