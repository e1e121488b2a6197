/*
 * Assembles everything the shell needs to start the application from compiled-in values: the app
 * configuration, package information, the decoded window icon, the generated page asset table and
 * the capabilities resolved from one permission grant. Only build_app_context is visible outside;
 * it calls the private builders, and resolve_grant must succeed, there must be exactly one window
 * icon file and that file must decode as a PNG, each guarded by TARNIX_CHECK.
 */
#include "context/context.h"

#include <span>

#include "base/check.h"
#include "base/program_version.h"
#include "context/update_config.h"
#include "shell/png.h"

namespace tarnix::context {

// Generated at build time from the page build and from icons/.
const shell::AssetTableData& generated_assets();
std::span<const shell::EmbeddedFile> window_icon_files();

namespace {

// Every source is limited to the app's own origin, with these additions: images may also come from
// asset:, data: and blob: URLs, media from blob: and mediastream:, styles may be inline, and
// connections may also go to ipc:.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' asset: data: blob:; media-src 'self' blob: mediastream:; "
    "style-src 'self' 'unsafe-inline'; connect-src 'self' ipc:";

shell::AppConfig config() {
  shell::AppConfig c;
  c.product_name = "Tarnix";
  c.version = kProgramVersion;
  c.identifier = kProgramIdentifier;
  c.content_security_policy = kContentSecurityPolicy;
  c.dev_url = "http://127.0.0.1:1420/";
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  // Settings for the updater plugin: the endpoint list holds only kUpdateEndpoint, the key is
  // kUpdatePublicKey, and the Windows install mode is "passive".
  c.plugins = {{"updater",
                {{"endpoints", {kUpdateEndpoint}},
                 {"pubkey", kUpdatePublicKey},
                 {"windows", {{"installMode", "passive"}}}}}};
  return c;
}

shell::PackageInfo package() {
  // The version is built from the three program version numbers, and the two empty strings fill
  // its remaining fields.
  return {"Tarnix",
          {kProgramVersionMajor, kProgramVersionMinor, kProgramVersionPatch, "", ""},
          "Tarnix",
          "Tarnix \u2014 cross-platform AI text & voice workflow utility",
          "tarnix"};
}

// One grant for every window of ours: the shell core's default sets and the few
// operations beyond them that the application allows.
shell::Grant grant() {
  shell::Grant g;
  // "*" lets the grant cover every window label, and remote_origins stays false so that the grant
  // is not extended to remote origins.
  g.windows = {"*"};
  g.remote_origins = false;
  g.permissions = {"app:default",
                   "event:default",
                   "image:default",
                   "menu:default",
                   "path:default",
                   "resources:default",
                   "tray:default",
                   "webview:default",
                   "window:default",
                   "window:allow-close",
                   "window:allow-create",
                   "window:allow-hide",
                   "window:allow-show",
                   "window:allow-set-size",
                   "window:allow-set-position",
                   "window:allow-set-focus",
                   "window:allow-set-always-on-top",
                   "window:allow-set-ignore-cursor-events",
                   "webview:allow-create-webview-window",
                   "autostart:default",
                   "clipboard:allow-read-text",
                   "clipboard:allow-write-text",
                   "dialog:default",
                   "global_hotkey:allow-is-registered",
                   "global_hotkey:allow-register",
                   "global_hotkey:allow-unregister",
                   "global_hotkey:allow-unregister-all",
                   "opener:default",
                   "process:default",
                   "updater:default"};
  g.opener_scope = {{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  return g;
}

shell::Image window_icon() {
  auto files = window_icon_files();
  // The window icon table must hold exactly one file, and that file must decode.
  TARNIX_CHECK(files.size() == 1);
  auto image = shell::decode_png(files.front().bytes);
  TARNIX_CHECK(image.has_value());
  return std::move(*image);
}

}  // namespace

shell::AppContext build_app_context() {
  // The grant is resolved before anything else is built, and it must resolve.
  auto capabilities = shell::resolve_grant(grant());
  TARNIX_CHECK(capabilities.has_value());
  return {config(), shell::AssetTable(generated_assets()), window_icon(), package(),
          std::move(*capabilities)};
}

}  // namespace tarnix::context
