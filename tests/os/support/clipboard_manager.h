#pragma once

// A desktop's clipboard manager in small, on a thread and a connection of its own: it owns
// CLIPBOARD_MANAGER and, when the CLIPBOARD owner asks it to keep the clipboard (SAVE_TARGETS),
// fetches the text, takes the CLIPBOARD over and serves the text from then on.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnix::testing {

class ClipboardManager {
 public:
  enum class Manner {
    kFetchesText,      // asks for UTF8_STRING
    kFetchesMultiple,  // asks for UTF8_STRING and image/png at once by MULTIPLE
    kSilent,           // owns CLIPBOARD_MANAGER and never answers
  };

  ClipboardManager(const std::string& display, Manner manner);
  ~ClipboardManager();
  ClipboardManager(const ClipboardManager&) = delete;
  ClipboardManager& operator=(const ClipboardManager&) = delete;

  int save_requests() const;
  // The targets the owner asked it to keep, by name.
  std::vector<std::string> targets_to_keep() const;
  // The text it keeps; absent before a hand-over or when the fetch failed.
  std::optional<std::string> kept() const;
  // The targets the owner refused within a MULTIPLE request.
  std::vector<std::string> refused() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnix::testing
