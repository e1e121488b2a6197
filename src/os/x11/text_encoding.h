#pragma once

// The X STRING type is Latin-1; Tarnix texts are UTF-8.

#include <string>

namespace tarnix::os::x11 {

std::string latin1_to_utf8(const std::string& latin1);
// Characters outside Latin-1, and bytes that are not UTF-8, become '?'.
std::string utf8_to_latin1(const std::string& utf8);

}  // namespace tarnix::os::x11
