#pragma once

// The engine's platform and host, kept beside it for the actions that act on a recording
// without a workflow (a cancel restores the volume and resets the overlay itself).

#include <memory>

#include "workflow/ports.h"

namespace tarnix::actions {

struct EnginePorts {
  std::shared_ptr<workflow::Platform> platform;
  std::shared_ptr<workflow::Host> host;
};

}  // namespace tarnix::actions
