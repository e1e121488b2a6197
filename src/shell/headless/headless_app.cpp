/*
 * Builds a test application on the in-memory backend. headless_context fills a context with
 * product details, an updater plugin entry and capabilities resolved from a grant.
 * make_headless_app registers the services on a Builder, lets the caller adjust it, then builds
 * the app.
 */
#include "shell/headless/headless_app.h"

#include "base/program_version.h"

namespace tarnix::shell {

AppContext headless_context() {
  static const AssetTableData no_pages{};
  AppContext ctx{{}, AssetTable(no_pages), {}, {}, {}};
  ctx.config.product_name = "Headless";
  ctx.config.version = kProgramVersion;
  ctx.config.identifier = kProgramIdentifier;
  ctx.config.plugins = {
      {"updater", {{"endpoints", {"https://updates.invalid/latest.json"}}, {"pubkey", "key"}}}};
  Grant grant;
  grant.windows = {"*"};
  grant.permissions = {"event:default", "window:default"};
  auto caps = resolve_grant(grant);
  // A grant that fails to resolve stops the test here instead of yielding an app with no
  // capabilities.
  TARNIX_CHECK(caps.has_value());
  ctx.capabilities = std::move(*caps);
  return ctx;
}

HeadlessApp make_headless_app(runtime::Runtime& runtime, std::function<void(Builder&)> configure,
                              AppContext context) {
  auto owned = std::make_unique<HeadlessBackend>();
  // The raw pointer is taken before ownership moves into the builder, so the test can still reach
  // the backend that the app owns.
  HeadlessBackend* backend = owned.get();
  Builder builder(std::move(owned), runtime);
  builder.url_opener().dialogs().clipboard().process().global_hotkeys();
  builder.launch_at_login(LaunchMode::LaunchAgent, {}).updater();
  // configure runs after the fixed services are registered, so anything it adds comes after them.
  if (configure) configure(builder);
  auto app = builder.build(std::move(context));
  TARNIX_CHECK(app.has_value());
  return {backend, std::move(*app)};
}

}  // namespace tarnix::shell
