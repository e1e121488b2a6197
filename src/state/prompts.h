#pragma once

// The prompt list a new installation starts with.

#include <vector>

#include "state/records.h"

namespace tarnix::state {

// The four built-in prompts, each with a fresh UUID.
std::vector<Prompt> default_prompts();

}  // namespace tarnix::state
