#pragma once

// Another X client on the CLIPBOARD: xclip reading it, or owning it with a text.

#include <memory>
#include <optional>
#include <string>

#include "child_process.h"

namespace tarnix::testing {

// The UTF8_STRING text another client reads; absent when it gets none.
std::optional<std::string> xclip_read(const std::string& display);

// Another client owns the CLIPBOARD with `text` from the return on, until it loses it.
std::unique_ptr<ChildProcess> xclip_own(const std::string& display, const std::string& text);

}  // namespace tarnix::testing
