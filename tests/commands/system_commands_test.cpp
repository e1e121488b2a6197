/*
 * Tests the system commands: permission checks, the links to system settings panes, launch at
 * login, onboarding, system info and relaunch. The fixture's microphone_ and accessibility_ flags
 * stand behind the permission checks. The headless backend records opened URLs, counts login item
 * calls, can be made to fail a login change, and reports windows, the activation policy and
 * restarts.
 */
#include "commands/commands_fixture.h"
#include "state/json_text.h"

namespace tarnix::commands::testing {
namespace {

using SystemCommands = Commands;

TEST_F(SystemCommands, PermissionsAreReadFreshOnEveryCall) {
  EXPECT_EQ(ok("check_permissions"), R"({"accessibility":false,"microphone":false})");
  // Changing the flag between calls shows that each call reads the permissions afresh.
  microphone_ = true;
  EXPECT_EQ(ok("check_permissions"), R"({"accessibility":false,"microphone":true})");
  accessibility_ = true;
  // An unexpected argument is ignored.
  EXPECT_EQ(ok("check_permissions", {{"ignored", 1}}),
            R"({"accessibility":true,"microphone":true})");
}

TEST_F(SystemCommands, TheSettingsLinksGoToTheOpenerAsData) {
  ok("open_accessibility_settings");
  ok("open_microphone_settings");
  // The opener receives both URLs in call order.
  EXPECT_EQ(backend().opened_urls(),
            (std::vector<std::string>{
                "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
                "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"}));
}

TEST_F(SystemCommands, TheLoginSettingFollowsTheLoginItemOnlyWhenItChanged) {
  auto& item = backend().login_item();
  const int enables = item.enable_calls;
  // Turning the setting off stores and writes it without a settings-changed event.
  EXPECT_EQ(ok("set_launch_at_login", {{"on", false}}), "null");
  EXPECT_FALSE(state().settings.copy().launch_at_login_enabled);
  EXPECT_FALSE(Json::parse(file("settings.json"))["launchAtLoginEnabled"]);
  EXPECT_TRUE(events().empty()) << "no settings-changed";

  // From here on, every change to the login item fails with this message, so enabling and then
  // disabling both fail.
  item.change_fails_with = "writing the autostart entry failed";
  EXPECT_EQ(failure("set_launch_at_login", {{"on", true}}),
            "Couldn't enable launch at login: writing the autostart entry failed. Try moving "
            "Tarnix to /Applications.");
  // The login item was asked to enable once, and on failure the stored setting and the file both
  // stay off.
  EXPECT_EQ(item.enable_calls, enables + 1);
  EXPECT_FALSE(state().settings.copy().launch_at_login_enabled);
  EXPECT_FALSE(Json::parse(file("settings.json"))["launchAtLoginEnabled"]);
  EXPECT_TRUE(failure("set_launch_at_login", {{"on", false}}).starts_with("Couldn't disable"));
  EXPECT_EQ(failure("set_launch_at_login", {{"on", "yes"}}),
            "invalid args `on` for command `set_launch_at_login`: expected true or false, found a "
            "string");
}

TEST_F(SystemCommands, CompletingOnboardingWritesTheFileAndClosesTheWindow) {
  EXPECT_EQ(ok("get_onboarding_completed"), "false");
  ASSERT_NE(backend().window("onboarding"), nullptr);
  EXPECT_EQ(ok("complete_onboarding"), "null");
  // The file is written in pretty form with completed set to true.
  EXPECT_EQ(file("onboarding.json"), "{\n  \"completed\": true\n}");
  EXPECT_EQ(backend().window("onboarding"), nullptr);
  // Completing onboarding closes its window and switches the activation policy to Accessory.
  EXPECT_EQ(backend().activation_policy(), shell::ActivationPolicy::Accessory);
  EXPECT_EQ(ok("get_onboarding_completed"), "true");

  EXPECT_EQ(ok("complete_onboarding"), "null") << "again: no window to close";
  // Removing the file makes the answer false again, so the flag is read from the file.
  fs::remove(data_dir() / "onboarding.json");
  EXPECT_EQ(ok("get_onboarding_completed"), "false");
}

TEST_F(SystemCommands, SystemInfoDescribesTheInstallation) {
  // Four built-in prompts and no history at start; the data dir is written as a JSON string.
  EXPECT_EQ(ok("get_system_info"),
            std::string(R"({"version":"0.2.0","bundleId":"com.tarnix.app","dataDir":)") +
                state::compact_text(Json(data_dir().string())) +
                R"(,"promptsCount":4,"historyCount":0})");
}

TEST_F(SystemCommands, SystemInfoWritesAPathThatIsNoUtf8WithReplacementCharacters) {
  // The running app is shut down and given five seconds of runtime to finish, then dropped before
  // HOME changes.
  h_->app.shutdown();
  rt_->run_for(std::chrono::seconds(5));
  h_.reset();
  // This directory name is not valid UTF-8.
  const fs::path odd = home_ / "caf\xE9";
  fs::create_directories(odd);
  ::setenv("HOME", odd.c_str(), 1);
  start();
  const Json info = Json::parse(ok("get_system_info"));
  // The data dir is reported under the new home with its invalid byte replaced.
  EXPECT_EQ(info["dataDir"], (home_ / "caf\xEF\xBF\xBD" / ".tarnix").string());
}

TEST_F(SystemCommands, RelaunchRestartsWithoutAnswering) {
  Reply reply = call("relaunch_app");
  EXPECT_TRUE(backend().restarted());
  // The backend restarts and the reply is left unanswered.
  EXPECT_FALSE(reply->answered);
}

}  // namespace
}  // namespace tarnix::commands::testing
