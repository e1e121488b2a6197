#pragma once

// A web browser (Chromium) showing one page with a focused text area, on a given display. The
// page is served from 127.0.0.1 and reports the area's value there on every change, so the
// test reads what was typed or pasted without touching the clipboard.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tarnix::testing {

class BrowserTextArea {
 public:
  // Starts the browser and waits until the text area has the keyboard focus.
  explicit BrowserTextArea(const std::string& display);
  ~BrowserTextArea();
  BrowserTextArea(const BrowserTextArea&) = delete;
  BrowserTextArea& operator=(const BrowserTextArea&) = delete;

  // Empties the text area.
  void clear();
  // Puts `text` in, with the caret at its end and nothing selected (a page's own selection
  // is not the user's: only a user's selection becomes the PRIMARY selection).
  void set_text(const std::string& text);
  // Waits until the value satisfies `done` or `timeout` passes; the last value seen.
  std::string wait_for_value(const std::function<bool(const std::string&)>& done,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnix::testing
