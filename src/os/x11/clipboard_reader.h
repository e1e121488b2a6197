#pragma once

// Reads the text of the CLIPBOARD or the PRIMARY selection from whichever client owns it
// (Tarnix's own owner thread included), on a connection opened for the read.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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

inline constexpr std::size_t kMaxSelectionBytes = std::size_t{256} << 20;

}  // namespace tarnix::os::x11
