#pragma once

// Sends named events with a JSON payload to the pages. The application shell implements it;
// a failure to send is not reported.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnix::wiring {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // To every window.
  virtual void emit_to_all(std::string_view event, const std::string& payload_json) = 0;
  // "history-changed" to every window with copy `number` of the history; a copy older than
  // one already sent is dropped, so that the pages never go back to an older list.
  virtual void emit_history(std::uint64_t number, std::string payload_json) = 0;
};

}  // namespace tarnix::wiring
