#pragma once

// Vendor addresses for tests that build a provider set but talk to no vendor: one loopback
// port that refuses every connection, so a stray request fails at once and stays on this
// machine.

#include <string>

#include "ai/providers.h"
#include "ai/testing/loopback_server.h"

namespace tarnix::testing {

inline ai::ApiBases closed_api_bases() {
  static const ClosedPort port;
  const std::string base = port.base_url();
  return {base, base, base};
}

}  // namespace tarnix::testing
