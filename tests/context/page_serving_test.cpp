/*
 * Serves paths through serve_asset using the context's asset table and configured policy. The
 * tests cover path normalisation, answers for missing assets, each page's script-src listing the
 * hashes of the scripts served, overlay style nonces that change on every load, content types, and
 * lookups in the asset table. libsodium computes the SHA-256 hashes that are compared against the
 * policy.
 */
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <sodium.h>

#include "context/context.h"

namespace tarnix::shell {
namespace {

class PageServing : public ::testing::Test {
 protected:
  AssetResponse get(std::string_view path) {
    return serve_asset(ctx_.assets, ctx_.config.content_security_policy, path);
  }
  // Returns the substring from "name " up to the next ';'. For the last directive, find gives
  // npos, and substr stops at the end of the string. Returns empty when the directive is absent.
  static std::string directive(const std::string& policy, const std::string& name) {
    std::size_t at = policy.find(name + " ");
    if (at == std::string::npos) return {};
    return policy.substr(at, policy.find(';', at) - at);
  }
  // Builds a policy hash source: the 32-byte digest becomes 44 base64 characters plus a
  // terminating NUL, which fits in 64 bytes, wrapped as 'sha256-...'.
  static std::string sha256_source(const std::string& data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    char b64[64];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
  }
  // The scripts a page loads or preloads.
  static std::vector<std::string> scripts_of(const std::string& page) {
    std::vector<std::string> out;
    // Group 1 captures the /assets/... .js path from a src or href attribute.
    std::regex ref(R"re((?:src|href)="(/assets/[^"]+\.js)")re");
    for (std::sregex_iterator it(page.begin(), page.end(), ref), end; it != end; ++it) {
      out.push_back((*it)[1]);
    }
    return out;
  }

  // A fresh context for each test, so no state carries over between tests.
  AppContext ctx_ = context::build_app_context();
};

TEST_F(PageServing, FindsPagesByNameWithOrWithoutExtension) {
  const auto page = ctx_.assets.get("/settings.html");
  ASSERT_TRUE(page.has_value());
  // Covers no extension, ".html", a trailing slash, and %73 decoding to 's'.
  for (const char* path : {"/settings", "/settings.html", "/settings/", "/%73ettings"}) {
    AssetResponse r = get(path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.content_type, "text/html") << path;
    EXPECT_EQ(r.body, *page) << path;
  }
  EXPECT_NE(get("/onboarding").body.find("<title>Welcome to Tarnix</title>"), std::string::npos);
  EXPECT_NE(get("/overlay").body.find("<title>Tarnix Overlay</title>"), std::string::npos);
}

// A missing asset gets status 500. The body names the path with its leading and trailing slashes
// removed and percent-escapes decoded, and an empty or root path means index.html.
TEST_F(PageServing, AnswersMissingAssetsWith500AndThePath) {
  struct Case {
    const char* path;
    const char* body;
  } cases[] = {
      {"/", "asset not found: index.html"}, {"", "asset not found: index.html"},
      {"/nope", "asset not found: nope"},   {"/assets/gone.js", "asset not found: assets/gone.js"},
      {"/a%20b/", "asset not found: a b"},
  };
  for (const Case& c : cases) {
    AssetResponse r = get(c.path);
    EXPECT_EQ(r.status, 500) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_FALSE(r.content_security_policy.has_value()) << c.path;
  }
}

TEST_F(PageServing, PolicyAllowsExactlyTheServedScripts) {
  std::set<std::string> served_hashes;
  for (const AssetEntry& e : ctx_.assets.entries()) {
    // Hashes each .js body exactly as it is served.
    if (e.key.ends_with(".js")) served_hashes.insert(sha256_source(get(e.key).body));
  }
  ASSERT_FALSE(served_hashes.empty());
  for (const char* page : {"/settings.html", "/onboarding.html", "/overlay.html"}) {
    AssetResponse r = get(page);
    ASSERT_TRUE(r.content_security_policy.has_value()) << page;
    const std::string scripts = directive(*r.content_security_policy, "script-src");
    std::string expected = "script-src 'self'";
    // The expected directive is 'self' followed by the table's hashes, in table order and
    // separated by spaces.
    for (std::string_view h : ctx_.assets.script_hashes()) expected += " " + std::string(h);
    EXPECT_EQ(scripts, expected) << page;
    // No hash is missing or extra compared with the scripts actually served.
    EXPECT_EQ(std::set<std::string>(ctx_.assets.script_hashes().begin(),
                                    ctx_.assets.script_hashes().end()),
              served_hashes);
    // Every script a page loads or preloads must have its hash in that page's directive.
    for (const std::string& script : scripts_of(r.body)) {
      EXPECT_NE(scripts.find(sha256_source(get(script).body)), std::string::npos) << script;
    }
    // The configured directives stay as they were.
    EXPECT_TRUE(r.content_security_policy->starts_with("default-src 'self'; img-src"));
  }
  // Settings and onboarding keep the configured style-src with no nonce, unlike the overlay.
  EXPECT_EQ(directive(*get("/settings").content_security_policy, "style-src"),
            "style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(directive(*get("/onboarding").content_security_policy, "style-src"),
            "style-src 'self' 'unsafe-inline'");
}

TEST_F(PageServing, EachOverlayLoadGetsAFreshNonceInPageAndHeader) {
  // The nonce is digits only, and the same value must appear in the style tag and in the header.
  std::regex in_page(R"re(<style nonce="([0-9]+)">)re");
  std::regex in_header(R"(style-src 'self' 'unsafe-inline' 'nonce-([0-9]+)')");
  std::set<std::string> nonces;
  for (int load = 0; load < 3; ++load) {
    AssetResponse r = get("/overlay.html");
    std::smatch page_nonce, header_nonce;
    ASSERT_TRUE(std::regex_search(r.body, page_nonce, in_page));
    ASSERT_TRUE(std::regex_search(*r.content_security_policy, header_nonce, in_header));
    EXPECT_EQ(page_nonce[1], header_nonce[1]);
    // The placeholder must be fully replaced in the page body.
    EXPECT_EQ(r.body.find(kStyleNoncePlaceholder), std::string::npos);
    nonces.insert(page_nonce[1]);
  }
  // Three loads give three different nonces.
  EXPECT_EQ(nonces.size(), 3u);
}

TEST_F(PageServing, ScriptsAndStylesheetsCarryTheirTypeAndNoPolicy) {
  int scripts = 0, styles = 0;
  for (const AssetEntry& e : ctx_.assets.entries()) {
    AssetResponse r = get(e.key);
    // Every asset is served with status 200; only .js and .css files have their type and policy
    // checked.
    EXPECT_EQ(r.status, 200) << e.key;
    if (e.key.ends_with(".js")) {
      ++scripts;
      EXPECT_EQ(r.content_type, "text/javascript");
      EXPECT_FALSE(r.content_security_policy.has_value()) << e.key;
    } else if (e.key.ends_with(".css")) {
      ++styles;
      EXPECT_EQ(r.content_type, "text/css");
      EXPECT_FALSE(r.content_security_policy.has_value()) << e.key;
    }
  }
  EXPECT_GE(scripts, 4);
  EXPECT_GE(styles, 4);
}

TEST_F(PageServing, EveryAssetDecompressesAndIsFoundByItsKey) {
  for (const AssetEntry& e : ctx_.assets.entries()) {
    // find returns the address of the table's own entry, not of a copy; get must also decompress
    // it.
    EXPECT_EQ(ctx_.assets.find(e.key), &e);
    EXPECT_TRUE(ctx_.assets.get(e.key).has_value()) << e.key;
  }
  EXPECT_EQ(ctx_.assets.find("/missing"), nullptr);
}

}  // namespace
}  // namespace tarnix::shell
