#pragma once

// Shows an AiError by its text in test failures.

#include <ostream>

#include "ai/ai_error.h"

namespace tarnix::ai {

inline void PrintTo(const AiError& error, std::ostream* out) { *out << '"' << error.fmt() << '"'; }

}  // namespace tarnix::ai
