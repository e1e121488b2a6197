/*
 * Prints the failure to standard error, flushes it, then aborts the process.
 */
#include "base/check.h"

#include <cstdio>
#include <cstdlib>

namespace tarnix {

void fatal(std::string_view what) {
  std::fprintf(stderr, "tarnix: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tarnix
