#pragma once

// A terminal emulator from the distribution (lxterminal, or xterm, which has no clipboard
// keys) running a shell command, with the keyboard focus, for the tests of what keys reach a
// command running in a terminal.

#include <chrono>
#include <string>

#include "child_process.h"

namespace tarnix::testing {

enum class Emulator { kLxterminal, kXterm };

// Where the keyboard focus goes: to the terminal's window, or to PointerRoot, as with no
// window manager, so that the keys go to the window under the pointer.
enum class Focus { kWindow, kPointerRoot };

class TerminalWindow {
 public:
  // Starts the terminal on `display` running `sh -c command` in a fresh folder (its working
  // folder, see folder()) and gives it the keyboard focus, or sets it to PointerRoot with the
  // pointer over the terminal. No menu bar, so the first line of text sits at the window's
  // top.
  TerminalWindow(const std::string& display, const std::string& command,
                 Emulator emulator = Emulator::kLxterminal, Focus focus = Focus::kWindow);

  const std::string& folder() const { return home_.path(); }
  // The contents of a file in folder(); empty while it does not exist.
  std::string file(const std::string& name) const;
  // Polls the file until it holds `expected` or `timeout` passes; what it held last.
  std::string wait_for_file(const std::string& name, const std::string& expected,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Double-clicks the first line of text at about character `column` (a little before it in
  // a wide font), selecting the word there; the pointer stays there.
  void double_click_first_line(int column);

 private:
  void xdotool(const std::vector<std::string>& args);

  std::string display_;
  TempDir home_;
  ChildProcess process_;
  std::string window_;  // X window id, decimal
};

}  // namespace tarnix::testing
