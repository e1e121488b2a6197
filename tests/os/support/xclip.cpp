/*
 * Runs the xclip tool against the CLIPBOARD of a given display, either once to read the text or as
 * a long-lived child that owns the selection.
 */
#include "xclip.h"

#include <chrono>
#include <thread>

namespace tarnix::testing {

std::optional<std::string> xclip_read(const std::string& display) {
  SpawnOptions options;
  options.env = {{"DISPLAY", display}};
  auto result = run_command({"xclip", "-selection", "clipboard", "-o"}, options);
  // Any non-zero exit from xclip counts as no text.
  if (result.status != 0) return std::nullopt;
  return result.out;
}

std::unique_ptr<ChildProcess> xclip_own(const std::string& display, const std::string& text) {
  SpawnOptions options;
  options.env = {{"DISPLAY", display}};
  options.pipe_stdin = true;
  auto xclip = std::make_unique<ChildProcess>(
      std::vector<std::string>{"xclip", "-selection", "clipboard", "-i", "-quiet"}, options);
  xclip->write(text);
  xclip->close_stdin();
  while (xclip_read(display) != text) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return xclip;
}

}  // namespace tarnix::testing
