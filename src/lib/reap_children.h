#pragma once

// The children of a program that starts itself again in place (exec keeps the process):
// the program started again knows nothing of them and never waits for them, so each one
// that ends stays a zombie for as long as it runs. WebKit's network and web processes are
// such children.

#include <chrono>

namespace tarnix::lib {

// Asks every child of this process to end (SIGTERM), waits for them, and kills and waits
// for those still there after half of `bound`. Returns within about `bound`.
void reap_children(std::chrono::milliseconds bound);

// Waits, on a thread of its own, for each child this process already has: at the start,
// those are what the program it replaced left running past its own bounded wait.
void wait_for_inherited_children();

}  // namespace tarnix::lib
