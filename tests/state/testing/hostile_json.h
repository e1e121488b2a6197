#pragma once

// JSON texts built to break a reader: nested far deeper than any reader accepts, or going
// on after a NUL byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnix::testkit {

// So deep that a recursive walk of the tree (copying, writing, comparing) would overflow the
// stack: 100,000 levels, as in a 200 KB state file.
inline constexpr std::size_t kDeep = 100'000;

enum class Nesting { Arrays, Objects };

// `levels` arrays ("[[[]]]") or objects ("{"a":{"a":{}}}") inside one another.
inline std::string nested(std::size_t levels, Nesting kind = Nesting::Arrays) {
  const std::string open = kind == Nesting::Arrays ? "[" : "{\"a\":";
  const std::string innermost = kind == Nesting::Arrays ? "[]" : "{}";
  const char close = kind == Nesting::Arrays ? ']' : '}';
  std::string text;
  text.reserve(levels * (open.size() + 1));
  for (std::size_t i = 1; i < levels; ++i) text += open;
  text += innermost;
  text.append(levels - 1, close);
  return text;
}

// `text`, a NUL byte, then `after`.
inline std::string with_nul(std::string text, std::string_view after = "") {
  text += '\0';
  text += after;
  return text;
}

}  // namespace tarnix::testkit
