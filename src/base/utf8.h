#pragma once

// The pieces of Unicode handling that texts from outside need.

#include <string>
#include <string_view>

namespace tarnix {

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_whitespace(std::string_view utf8);

bool is_valid_utf8(std::string_view bytes);

// The bytes read as UTF-8, each invalid sequence replaced by one U+FFFD (a maximal invalid
// subpart is one sequence), so that an error body can always be shown.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tarnix
