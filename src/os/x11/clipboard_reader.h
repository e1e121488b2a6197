#pragma once

// Reads the text of the CLIPBOARD or the PRIMARY selection from whichever client owns it
// (Tarnix's own owner thread included), on a connection opened for the read.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "os/os.h"

namespace tarnix::os::x11 {

enum class Selection { Clipboard, Primary };

// The text as UTF-8; absent when there is no owner, it offers no text, it stays silent for
// `patience` at any step, or the text passes kMaxSelectionBytes.
std::optional<std::string> read_selection(const std::string& display_name, Selection selection,
                                          std::chrono::milliseconds patience);

// As read_selection, and absent as well when the owner is a window of another client than
// `window`'s: a selection left behind in one application is not the text of another.
std::optional<std::string> read_selection_of_client(const std::string& display_name,
                                                    Selection selection, std::uint32_t window,
                                                    std::chrono::milliseconds patience);

// Every form the owner of the CLIPBOARD offers (its TARGETS, but for those that describe the
// selection or act on its owner), text forms first, while they fit `budget` bytes in all: a
// form that would pass it is left out and the contents marked truncated, as they are when the
// owner stops answering midway or the save has taken four times `patience`. An owner that lists no
// targets gives its text alone. Absent when there is no owner or nothing could be read.
std::optional<PasteboardContents> read_clipboard_contents(const std::string& display_name,
                                                          std::chrono::milliseconds patience,
                                                          std::size_t budget);

inline constexpr std::size_t kMaxSelectionBytes = std::size_t{256} << 20;

}  // namespace tarnix::os::x11
