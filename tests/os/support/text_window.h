#pragma once

// Drives the test client with a text field (text_window_main.cpp) on a given display.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace tarnix::testing {

// How a test starts a GTK program on `display`, with `home` as its fresh home and runtime
// folder; standard input and output piped.
SpawnOptions gtk_client_options(const std::string& display, const std::string& home);

class TextWindow {
 public:
  // Starts the client and waits until its window has the keyboard focus. `gtk_args` go to
  // GTK, as {"--class=XTerm"} for the window's WM_CLASS.
  explicit TextWindow(const std::string& display, const std::vector<std::string>& gtk_args = {});

  void set_text(const std::string& text);
  void select(int from, int to);  // in characters
  // Takes `count` more paste keys, then ignores them, as a window that hangs.
  void take_pastes(int count);
  std::string text();
  // Polls the text until `done` holds for it or `timeout` passes; the last text seen.
  std::string wait_for_text(const std::function<bool(const std::string&)>& done,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The key presses reported, as "NAME STATE" (GDK modifier bits), once there are at least
  // `count` of them or `timeout` has passed.
  std::vector<std::string> key_presses(
      std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  std::string command(const std::string& line);
  void take(const std::string& line);

  TempDir home_;
  ChildProcess process_;
  std::vector<std::string> keys_;
};

}  // namespace tarnix::testing
