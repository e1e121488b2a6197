#pragma once

// Sends named events with a JSON payload to the pages. The application shell implements it;
// a failure to send is not reported.

#include <string>
#include <string_view>

namespace tarnix::wiring {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // To every window.
  virtual void emit_to_all(std::string_view event, const std::string& payload_json) = 0;
};

}  // namespace tarnix::wiring
