/*
 * Checks what build_app_context assembles: the product identity and version, the content security
 * policy, the updater plugin's settings, and the capability list that decides which operations
 * each window may call. The update public key is checked against the committed key file named by
 * TARNIX_UPDATE_KEY_FILE.
 */
#include "context/context.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sodium.h>

#include "base/program_version.h"

namespace tarnix::context {
namespace {

// Decodes standard-alphabet base64 with libsodium. The output can never be longer than the input,
// so the buffer starts at text.size() and is then cut to the decoded length. A decoding error is
// recorded by EXPECT_EQ rather than stopping the test.
std::string base64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t size = 0;
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                              text.size(), nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(size);
  return out;
}

TEST(AppContext, CarriesTheIdentityTheSystemInfoReports) {
  const shell::AppContext ctx = build_app_context();
  EXPECT_EQ(ctx.config.product_name, "Tarnix");
  EXPECT_EQ(ctx.config.version, "0.2.0");
  EXPECT_EQ(ctx.config.identifier, "com.tarnix.app");
  EXPECT_EQ(ctx.package.version, (shell::SemVer{0, 2, 0, "", ""}));
  // Both from the project's version.
  EXPECT_EQ(ctx.config.version, kProgramVersion);
  // Only the length of the description is fixed, not its wording.
  EXPECT_EQ(ctx.package.description.size(), 58u);
  EXPECT_EQ(ctx.package.package_name, "tarnix");
  EXPECT_EQ(ctx.default_window_icon.width, 32u);
  EXPECT_EQ(ctx.default_window_icon.height, 32u);
  // 32 × 32 pixels × 4 RGBA bytes = 4096.
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
}

TEST(AppContext, PolicyHasTheFiveDirectivesInOrder) {
  // The configured policy has no script-src. serve_asset adds one for each page, as
  // page_serving_test checks.
  EXPECT_EQ(build_app_context().config.content_security_policy,
            "default-src 'self'; img-src 'self' asset: data: blob:; "
            "media-src 'self' blob: mediastream:; style-src 'self' 'unsafe-inline'; "
            "connect-src 'self' ipc:");
}

TEST(AppContext, UpdaterHasOneHttpsEndpointAndOurPublicKey) {
  const auto updater = build_app_context().config.plugins.at("updater");
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string endpoint = updater.at("endpoints")[0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/tarnix/updates/latest.json"));
  // Rules out a query string and any unexpanded "{...}" template in the endpoint.
  EXPECT_EQ(endpoint.find_first_of("?{"), std::string::npos);
  EXPECT_EQ(updater.at("windows"), (nlohmann::ordered_json{{"installMode", "passive"}}));

  const std::string pubkey = updater.at("pubkey");
  // 152 base64 characters decode to at most 152 / 4 × 3 = 114 bytes.
  EXPECT_EQ(pubkey.size(), 152u);
  std::ifstream file(TARNIX_UPDATE_KEY_FILE);
  std::stringstream committed;
  committed << file.rdbuf();
  // The key must decode to exactly the bytes of the committed file.
  const std::string key_file = base64_decode(pubkey);
  EXPECT_EQ(key_file, committed.str());
  // Two lines, the comment naming the key id, each ended by a line feed.
  EXPECT_TRUE(key_file.starts_with("untrusted comment: minisign public key "));
  EXPECT_EQ(std::count(key_file.begin(), key_file.end(), '\n'), 2);
  EXPECT_EQ(key_file.back(), '\n');
}

TEST(CapabilityList, GrantsTheSameRightsToEveryWindowOfOurs) {
  const shell::CapabilityList& caps = build_app_context().capabilities;
  // The grant lists 122 operations. Each must be allowed for every window label checked, and
  // refused whenever the second argument is false.
  EXPECT_EQ(caps.operations().size(), 122u);
  for (const std::string& op : caps.operations()) {
    EXPECT_TRUE(caps.allows("settings", true, op)) << op;
    EXPECT_TRUE(caps.allows("overlay-1", true, op)) << op;
    EXPECT_TRUE(caps.allows("onboarding", true, op)) << op;
    EXPECT_FALSE(caps.allows("settings", false, op)) << op;
  }
}

TEST(CapabilityList, RefusesWhatTheGrantLeavesOut) {
  const shell::CapabilityList& caps = build_app_context().capabilities;
  // These names sit close to granted ones (for example register_all next to register, maximize
  // next to toggle_maximize), so a prefix match would wrongly let them through.
  for (const char* op : {"window.maximize", "global_hotkey.register_all", "clipboard.clear",
                         "webview.print", "window.set_title"}) {
    EXPECT_FALSE(caps.allows("settings", true, op)) << op;
  }
  for (const char* op : {"event.listen", "event.unlisten", "window.toggle_maximize",
                         "window.set_ignore_cursor_events", "clipboard.read_text",
                         "global_hotkey.register", "process.restart", "updater.install"}) {
    // overlay-0 gets the same rights as overlay-1.
    EXPECT_TRUE(caps.allows("overlay-0", true, op)) << op;
  }
}

TEST(CapabilityList, OpenerScopeAllowsWebAndMailAddressesOnly) {
  const shell::CapabilityList& caps = build_app_context().capabilities;
  // Only the web, mail and telephone schemes reach the opener; file and custom schemes are
  // refused.
  EXPECT_TRUE(caps.opener_allows("https://example.com/a"));
  EXPECT_TRUE(caps.opener_allows("mailto:someone@example.com"));
  EXPECT_TRUE(caps.opener_allows("tel:+100"));
  EXPECT_FALSE(caps.opener_allows("file:///etc/passwd"));
  EXPECT_FALSE(caps.opener_allows("x-apple.systempreferences:"));
}

}  // namespace
}  // namespace tarnix::context
