/*
 * Writes one stderr line per page command or event, showing at most one chosen argument, when
 * TARNIX_COMMAND_TRACE is exactly "1". The variable is read once, on first use, so changing it
 * afterwards has no effect.
 */
#include "shell/page_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarnix::shell {
namespace {

bool tracing() {
  static const bool enabled = [] {
    const char* value = std::getenv("TARNIX_COMMAND_TRACE");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return enabled;
}

// The one argument a line may show.
std::string shown_argument(std::string_view name, const Json& args) {
  if (name == "overlay-update") {  // the pill's kind, never its text
    const auto pill = args.find("pill");
    if (pill == args.end() || !pill->is_object()) return {};
    const auto kind = pill->find("kind");
    return kind != pill->end() && kind->is_string() ? " " + kind->get<std::string>() : "";
  }
  const bool level = name == "report_recording_level" || name == "recording-level";
  // report_recording_level and recording-level show their level, and shell:event.listen shows the
  // event it listens for; any other name shows nothing.
  const char* key = level ? "level" : name == "shell:event.listen" ? "event" : nullptr;
  if (key == nullptr) return {};
  const auto found = args.find(key);
  if (found == args.end()) return {};
  // Only numbers and strings are printed; any other JSON type gives an empty argument.
  if (found->is_number()) return " " + found->dump();
  if (found->is_string()) return " " + found->get<std::string>();
  return {};
}

void write_line(std::string_view kind, std::string_view window, std::string_view rest) {
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  // For example, kind command at 12.5 ms, window main and name foo gives "command 12.500000 main
  // foo", because to_string prints six decimals.
  const std::string line = std::string(kind) + " " + std::to_string(ms) + " " +
                           std::string(window) + " " + std::string(rest) + "\n";
  // The whole line is built first and written with one fputs, which keeps its parts together.
  std::fputs(line.c_str(), stderr);
}

}  // namespace

void trace_page_call(std::string_view window, std::string_view name, const Json& args) {
  if (tracing()) write_line("command", window, std::string(name) + shown_argument(name, args));
}

void trace_event(std::string_view target, std::string_view name, const std::string& payload_json) {
  if (!tracing()) return;
  // Parsed with exceptions turned off, so a line is still attempted when the payload text does not
  // parse.
  const Json payload = Json::parse(payload_json, nullptr, false);
  write_line("event", target, std::string(name) + shown_argument(name, payload));
}

}  // namespace tarnix::shell
