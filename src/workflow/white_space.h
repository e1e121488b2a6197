#pragma once

#include <string_view>

namespace tarnix::workflow {

// `text` without the Unicode white space at either end (UTF-8).
std::string_view trim_white_space(std::string_view text);

}  // namespace tarnix::workflow
