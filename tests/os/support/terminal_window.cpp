/*
 * Starts a real terminal emulator running a shell command in a fresh temporary folder, finds its
 * window with xdotool, gives it the focus, moves and clicks the pointer, and reads files the
 * command writes there. lxterminal gets the GTK client environment and a config file in that
 * folder that hides its menu bar, scroll bar and close button. xterm is placed at the screen's
 * corner with 80x24 cells. Window lookup, focus and clicks all run xdotool as child processes
 * against the display.
 */
#include "terminal_window.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "test_keyboard.h"
#include "text_window.h"

namespace tarnix::testing {
namespace {

using namespace std::chrono_literals;

// Cells of lxterminal's default font, "Monospace 10", are at least this wide and twice this
// tall, so the point lands on the first line at `column` or a little before it.
constexpr int kCellWidth = 8, kFirstLineY = 8;

SpawnOptions terminal_options(const std::string& display, const std::string& home) {
  const std::string config = home + "/.config/lxterminal";
  std::filesystem::create_directories(config);
  // This runs while process_ is being initialised, before the terminal starts, and lands under the
  // XDG_CONFIG_HOME that gtk_client_options sets to home/.config.
  std::ofstream(config + "/lxterminal.conf")
      << "[general]\nhidemenubar=true\nhidescrollbar=true\nhideclosebutton=true\n";
  SpawnOptions options = gtk_client_options(display, home);
  // The terminal gets no stdin or stdout pipes, since the command talks to the terminal rather
  // than to the test.
  options.pipe_stdin = false;
  options.pipe_stdout = false;
  options.quiet = true;
  return options;
}

std::vector<std::string> terminal_command(Emulator emulator, const std::string& folder,
                                          const std::string& command) {
  if (emulator == Emulator::kXterm) {
    // The folder is passed as sh's $0, after the command string, so it needs no quoting inside the
    // command itself.
    return {"xterm", "-geometry", "80x24+0+0", "-e", "sh", "-c", "cd \"$0\" && " + command, folder};
  }
  return {"lxterminal", "--no-remote", "--working-directory=" + folder, "-e", "sh", "-c", command};
}

const char* window_class(Emulator emulator) {
  return emulator == Emulator::kXterm ? "xterm" : "lxterminal";
}

}  // namespace

// home_ is declared before process_, so the folder exists when the command and options are built
// from home_.path().
TerminalWindow::TerminalWindow(const std::string& display, const std::string& command,
                               Emulator emulator, Focus focus)
    : display_(display),
      process_(terminal_command(emulator, home_.path(), command),
               terminal_options(display, home_.path())) {
  SpawnOptions options;
  options.env = {{"DISPLAY", display_}};
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // search may list several ids, one per line, and the first is taken; empty output keeps the loop
  // going every 50 ms until the 30 s deadline.
  while (window_.empty()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the terminal window did not show");
    }
    std::this_thread::sleep_for(50ms);
    auto found = run_command(
        {"xdotool", "search", "--onlyvisible", "--class", window_class(emulator)}, options);
    window_ = found.out.substr(0, found.out.find('\n'));
  }
  if (focus == Focus::kPointerRoot) {
    // The pointer goes onto the window first, because with PointerRoot the keys go to whatever
    // window lies under the pointer.
    xdotool({"mousemove", "--window", window_, "40", "40"});
    focus_pointer_root(display_);
    return;
  }
  // Without a window manager nobody gives it the focus.
  xdotool({"windowfocus", "--sync", window_});
}

void TerminalWindow::xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  SpawnOptions options;
  options.env = {{"DISPLAY", display_}};
  if (run_command(argv, options).status != 0) throw std::runtime_error("xdotool failed");
}

std::string TerminalWindow::file(const std::string& name) const {
  std::ifstream in(home_.path() + "/" + name, std::ios::binary);
  std::ostringstream text;
  // For a file that does not exist, nothing is inserted and the result is the empty string.
  text << in.rdbuf();
  return text.str();
}

std::string TerminalWindow::wait_for_file(const std::string& name, const std::string& expected,
                                          std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string seen = file(name);
  // Whole contents are compared, so a file that is only partly written keeps the polling going.
  while (seen != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    seen = file(name);
  }
  return seen;
}

void TerminalWindow::double_click_first_line(int column) {
  // For example, column 5 gives x = 5 * 8 + 4 = 44, the middle of that cell at the narrowest
  // width; y = 8 lies within the first line.
  xdotool({"mousemove", "--window", window_, std::to_string(column * kCellWidth + kCellWidth / 2),
           std::to_string(kFirstLineY)});
  // Two clicks of button 1, 80 ms apart, count as a double click, which selects a word.
  xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
}

}  // namespace tarnix::testing
