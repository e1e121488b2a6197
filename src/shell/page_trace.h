#pragma once

// TARNIX_COMMAND_TRACE=1 writes a line per page call to stderr, for end-to-end tests that
// watch the pages from outside:
//   command <ms on the monotonic clock> <window> <name> [<event listened for> | <level>]
//   event <ms on the monotonic clock> <window or *> <name> [<level> | <pill kind>]
// Only the event a page listens for, the waveform's level and the overlay pill's kind are
// shown, never any other argument: they may hold keys and the user's text. Off by default.

#include <string_view>

#include "shell/app.h"

namespace tarnix::shell {

void trace_page_call(std::string_view window, std::string_view name, const Json& args);
void trace_event(std::string_view target, std::string_view name, const std::string& payload_json);

}  // namespace tarnix::shell
