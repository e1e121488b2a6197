/*
 * Finds this process's children by scanning /proc for entries whose stat names this process as
 * parent, then either ends them or waits for them. reap_children sends SIGTERM to each, polls with
 * a non-blocking waitpid every 5 ms until half the bound, sends SIGKILL to those left, and polls
 * again until the full bound. wait_for_inherited_children hands the children found at that moment
 * to a detached thread that blocks in waitpid on each in turn.
 */
#include "lib/reap_children.h"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnix::lib {
namespace {

// The parent in /proc/PID/stat: the field after the name, which is in parentheses and may
// hold blanks and parentheses itself.
pid_t parent_of(const std::filesystem::path& stat) {
  std::ifstream in(stat);
  std::string line;
  std::getline(in, line);
  // The name may hold ')', so the last one is taken; a blank, the state letter and a blank follow
  // it. For "12 (a) b) S 7 ..." end+4 lands on "7". A short or unreadable line gives 0, which
  // never equals getpid().
  const auto end = line.rfind(')');
  if (end == std::string::npos || end + 4 >= line.size()) return 0;
  return static_cast<pid_t>(std::strtol(line.c_str() + end + 4, nullptr, 10));  // past ") S "
}

std::vector<pid_t> children() {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  std::error_code error;
  // If /proc cannot be listed, the error_code constructor yields an empty range and the result is
  // an empty list.
  for (const auto& e : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = e.path().filename();
    // Only all-digit names are processes; entries such as "self" are skipped.
    const bool is_process = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    if (!is_process) continue;
    if (parent_of(e.path() / "stat") == self) out.push_back(std::stoi(name));
  }
  return out;
}

// Waits for each that has ended; answers those still running. A child another waiter
// (GLib's child watch) reaped already is gone too.
std::vector<pid_t> reap_ended(const std::vector<pid_t>& pids) {
  std::vector<pid_t> running;
  for (const pid_t pid : pids) {
    // With WNOHANG, 0 means the child still runs. The pid means it was reaped now, and -1 means
    // another waiter already took it; both drop it from the list.
    const pid_t got = ::waitpid(pid, nullptr, WNOHANG);
    if (got == 0) running.push_back(pid);
  }
  return running;
}

std::vector<pid_t> reap_until(std::vector<pid_t> pids,
                              std::chrono::steady_clock::time_point until) {
  for (;;) {
    pids = reap_ended(pids);
    // Polls every 5 ms and returns whatever still runs once the deadline passes.
    if (pids.empty() || std::chrono::steady_clock::now() >= until) return pids;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

void reap_children(std::chrono::milliseconds bound) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> pids = children();
  for (const pid_t pid : pids) ::kill(pid, SIGTERM);
  // SIGTERM gets half the bound. With a bound of 200 ms: wait until start+100 ms, SIGKILL the
  // rest, then wait until start+200 ms.
  pids = reap_until(std::move(pids), start + bound / 2);
  for (const pid_t pid : pids) ::kill(pid, SIGKILL);
  (void)reap_until(std::move(pids), start + bound);
}

void wait_for_inherited_children() {
  std::vector<pid_t> pids = children();
  if (pids.empty()) return;
  std::thread([pids = std::move(pids)] {
    for (const pid_t pid : pids) {
      // Blocks until the child ends, retrying only when a signal interrupts the wait; any other
      // failure moves on to the next pid.
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }).detach();
}

}  // namespace tarnix::lib
