// Built with TARNIX_UPDATE_ENDPOINT and TARNIX_UPDATE_PUBKEY of its own, as a test build sets
// them: the program's configuration carries those, and the shell accepts the loopback address.

#include <gtest/gtest.h>

#include "context/context.h"
#include "runtime/runtime.h"
#include "shell/headless/headless_app.h"

namespace tarnix::context {
namespace {

TEST(TestBuild, CarriesTheUpdateEndpointAndKeyItWasBuiltWith) {
  const auto updater = build_app_context().config.plugins.at("updater");
  EXPECT_EQ(updater.at("endpoints"),
            nlohmann::ordered_json::array({"http://127.0.0.1:9/tarnix/updates/latest.json"}));
  EXPECT_EQ(updater.at("pubkey"),
            "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOUYwQjMyOEREMEIyRkMzOApSV1E0L0xM"
            "UWpUSUxuMEtKQklvUnNvemluYy85elR1WjRXZGdLaW1aTHhmWm1ZOEE3aWdWVWFWQQo=");

  auto rt = runtime::Runtime::create_virtual();
  auto h = shell::make_headless_app(*rt, nullptr, build_app_context());
  EXPECT_EQ(h.app.updater().endpoints,
            std::vector<std::string>{"http://127.0.0.1:9/tarnix/updates/latest.json"});
  h.app.shutdown();
}

}  // namespace
}  // namespace tarnix::context
