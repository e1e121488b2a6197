#pragma once

// Protocol names (HTTP header names, X window classes) compare without regard to ASCII case.

#include <algorithm>
#include <string_view>

namespace tarnix {

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace tarnix
