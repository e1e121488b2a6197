#pragma once

// The context the GTK backend's tests build their program with: the test pages, served
// with a policy, and every command and event granted.

#include "shell/app.h"

namespace tarnix::shell {

const AssetTableData& test_pages();

inline constexpr const char* kOurPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc:";

inline AppContext test_context(const char* policy = kOurPolicy) {
  static const AssetTableData& pages = test_pages();
  AppContext ctx{{}, AssetTable(pages), {}, {}, {}};
  ctx.config.product_name = "Tarnix";
  ctx.config.identifier = "com.tarnix.test";
  ctx.config.content_security_policy = policy;
  Grant grant{{"*"}, false, {"event:default"}, {}};
  ctx.capabilities = *resolve_grant(grant);
  return ctx;
}

}  // namespace tarnix::shell
