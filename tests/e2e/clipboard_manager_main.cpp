// A desktop's clipboard manager for the end-to-end tests, on $DISPLAY: prints "ready" once it
// owns CLIPBOARD_MANAGER, then "kept <hex>" each time a clipboard owner has handed it a text
// (it owns the CLIPBOARD and serves that text from then on), "kept none" when a hand-over
// brought no text. Runs until killed.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "clipboard_manager.h"

int main() {
  const char* display = std::getenv("DISPLAY");
  tarnix::testing::ClipboardManager manager(display ? display : "",
                                            tarnix::testing::ClipboardManager::Manner::kFetchesText);
  std::printf("ready\n");
  std::fflush(stdout);
  std::optional<std::string> last;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::optional<std::string> kept = manager.kept();
    if (manager.save_requests() == 0 || kept == last) continue;
    last = kept;
    std::printf("kept ");
    if (!kept) std::printf("none");
    for (unsigned char c : kept.value_or("")) std::printf("%02x", c);
    std::printf("\n");
    std::fflush(stdout);
  }
}
