/*
 * Runs the test client named at build time and talks to it over its stdin and stdout, one line per
 * command and one line per answer. Lines beginning "key " are key reports that may arrive at any
 * time; they are collected into keys_ wherever they turn up, so a command's answer is the first
 * line of any other kind. Texts travel hex-encoded in both directions. gtk_client_options gives a
 * GTK process a private home and turns off the buses it would otherwise start or join.
 */
#include "text_window.h"

#include <stdexcept>

#include <thread>
#include "hex.h"

#ifndef TARNIX_TEXT_WINDOW
#error "TARNIX_TEXT_WINDOW names the test client"
#endif

namespace tarnix::testing {

using namespace std::chrono_literals;

SpawnOptions gtk_client_options(const std::string& display, const std::string& home) {
  SpawnOptions options;
  options.pipe_stdin = true;
  options.pipe_stdout = true;
  // No session bus, accessibility bus or settings daemon: nothing that outlives the test.
  options.env = {{"DISPLAY", display},
                 {"HOME", home},
                 {"XDG_CONFIG_HOME", home + "/.config"},
                 {"XDG_CACHE_HOME", home + "/.cache"},
                 {"XDG_DATA_HOME", home + "/.local/share"},
                 {"XDG_STATE_HOME", home + "/.local/state"},
                 {"XDG_RUNTIME_DIR", home},
                 {"NO_AT_BRIDGE", "1"},
                 {"GTK_A11Y", "none"},
                 {"GSETTINGS_BACKEND", "memory"},
                 {"GIO_USE_VFS", "local"},
                 {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                 {"GTK_IM_MODULE", "gtk-im-context-simple"}};
  return options;
}

namespace {

std::vector<std::string> client_command(const std::vector<std::string>& gtk_args) {
  std::vector<std::string> argv = {TARNIX_TEXT_WINDOW};
  argv.insert(argv.end(), gtk_args.begin(), gtk_args.end());
  return argv;
}

}  // namespace

TextWindow::TextWindow(const std::string& display, const std::vector<std::string>& gtk_args)
    : process_(client_command(gtk_args), gtk_client_options(display, home_.path())) {
  // Lines before "ready" may already be key reports; take keeps those and drops any other line.
  for (;;) {
    auto line = process_.read_line(30s);
    if (!line) throw std::runtime_error("the text window did not start");
    if (*line == "ready") return;
    take(*line);
  }
}

void TextWindow::take(const std::string& line) {
  // Only "key " lines are kept, without that prefix; any other line is ignored.
  if (line.rfind("key ", 0) == 0) keys_.push_back(line.substr(4));
}

std::string TextWindow::command(const std::string& line) {
  process_.write(line + "\n");
  for (;;) {
    auto answer = process_.read_line(30s);
    // Each read gets its own 30 s, so a stream of key reports can stretch the whole wait beyond
    // that.
    if (!answer) throw std::runtime_error("the text window did not answer " + line);
    if (answer->rfind("key ", 0) == 0) {
      take(*answer);
      continue;
    }
    return *answer;
  }
}

void TextWindow::set_text(const std::string& text) { command("set " + hex_encode(text)); }

void TextWindow::take_pastes(int count) { command("take-pastes " + std::to_string(count)); }

void TextWindow::select(int from, int to) {
  command("select " + std::to_string(from) + " " + std::to_string(to));
}

std::string TextWindow::text() {
  const std::string answer = command("get");
  // The part after the first space is hex, e.g. "... 6869" gives "hi"; with no space, find gives
  // npos, npos + 1 wraps to 0, and the whole answer is decoded.
  return hex_decode(answer.substr(answer.find(' ') + 1));
}

std::string TextWindow::wait_for_text(const std::function<bool(const std::string&)>& done,
                                      std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string seen = text();
  // done gets the latest text on each round, every 10 ms; the last text seen is returned even when
  // done never held.
  while (!done(seen) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    seen = text();
  }
  return seen;
}

std::vector<std::string> TextWindow::key_presses(std::size_t count,
                                                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // text() is called only for its round trip, which collects any key reports the client sent
  // before its answer.
  text();
  while (keys_.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    text();
  }
  // Returns every key report since start, not just the last count; after a timeout it may hold
  // fewer than count.
  return keys_;
}

}  // namespace tarnix::testing
