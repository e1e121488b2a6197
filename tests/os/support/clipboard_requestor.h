#pragma once

// Another X client asking for the CLIPBOARD the way applications do when they paste: with the
// server time of the keystroke that asked for it.

#include <cstdint>
#include <optional>
#include <string>

struct _XDisplay;

namespace tarnix::testing {

class ClipboardRequestor {
 public:
  explicit ClipboardRequestor(const std::string& display);
  ~ClipboardRequestor();
  ClipboardRequestor(const ClipboardRequestor&) = delete;
  ClipboardRequestor& operator=(const ClipboardRequestor&) = delete;

  // The X server's time now.
  std::uint32_t server_time();
  // The UTF8_STRING the owner gives for a request stamped `time` (0: CurrentTime); absent
  // when it refuses or does not answer.
  std::optional<std::string> request_text(std::uint32_t time);

 private:
  _XDisplay* display_;
  unsigned long window_;
};

}  // namespace tarnix::testing
