#include "commands/commands_fixture.h"
#include "state/records.h"

namespace tarnix::commands::testing {
namespace {

// Every command name the page may call; the static_assert in the first test keeps the count at 40,
// so adding or removing a name here means changing that count too.
constexpr const char* kCommandNames[] = {"get_settings",
                                         "update_settings",
                                         "get_prompts",
                                         "save_prompts",
                                         "add_prompt",
                                         "delete_prompt",
                                         "duplicate_prompt",
                                         "reset_default_prompts",
                                         "infer_provider",
                                         "get_history",
                                         "clear_history",
                                         "delete_history_entry",
                                         "has_api_key",
                                         "get_api_key",
                                         "save_api_key",
                                         "clear_api_key",
                                         "reinitialize_ai",
                                         "test_provider",
                                         "set_overlay_hovering",
                                         "pin_result",
                                         "dismiss_result",
                                         "test_result_panel",
                                         "test_status_pill",
                                         "report_recording_level",
                                         "execute_prompt",
                                         "start_voice_recording",
                                         "stop_voice_recording",
                                         "voice_toggle",
                                         "finish_recording",
                                         "cancel_recording",
                                         "check_permissions",
                                         "open_accessibility_settings",
                                         "open_microphone_settings",
                                         "set_launch_at_login",
                                         "get_onboarding_completed",
                                         "complete_onboarding",
                                         "relaunch_app",
                                         "get_system_info",
                                         "check_for_update",
                                         "install_update"};

using Dispatch = Commands;

TEST_F(Dispatch, EveryNameOfTheTableIsACommand) {
  static_assert(std::size(kCommandNames) == 40);
  for (const char* name : kCommandNames) {
    if (std::string_view(name) == "relaunch_app") continue;  // ends the run; below
    // Each command is called with no arguments, so one that fails for a missing key still passes:
    // only the not-found error counts as a failure here.
    Reply reply = call(name);
    // Runs the work the command queued on the runtime and then the main tasks it posts, so
    // asynchronous commands have answered before the checks.
    rt_->run_until_idle();
    backend().run_main_tasks();
    ASSERT_TRUE(reply->answered) << name;
    EXPECT_NE(reply->error, std::string("Command ") + name + " not found");
  }
  // Called after the loop because the restart it asks for ends the run; the headless backend
  // reports it through restarted(), and the page's reply never arrives.
  Reply relaunch = call("relaunch_app");
  EXPECT_TRUE(backend().restarted());
  EXPECT_FALSE(relaunch->answered) << "the page's call goes with the process";
}

TEST_F(Dispatch, NamesAreMatchedByteForByte) {
  // The file is compared before and after so that no refused name, not even a near copy of
  // reset_default_prompts, can have rewritten the prompts.
  const std::string before = file("prompts.json");
  for (const char* name :
       {"Get_settings", "GET_SETTINGS", "get_settings ", " get_settings", "getSettings",
        "get-settings", "", "reset_default_prompts\n", "shell_get_settings"}) {
    // The error repeats the name exactly as sent, spaces, newline and the empty name included, so
    // matching is byte for byte.
    EXPECT_EQ(failure(name), std::string("Command ") + name + " not found");
  }
  EXPECT_EQ(file("prompts.json"), before);
  EXPECT_TRUE(events().empty());
}

TEST_F(Dispatch, MembersThatAreNoArgumentKeysAreIgnored) {
  const std::string plain = ok("get_settings");
  // get_settings takes no argument keys, so the extra members leave its answer identical to the
  // plain call.
  EXPECT_EQ(ok("get_settings", {{"settings", 1}, {"x", nullptr}}), plain);
  // The answer follows the model alone: claude-x gives anthropic even though provider says openai.
  EXPECT_EQ(ok("infer_provider", {{"model", "claude-x"}, {"provider", "openai"}}), "\"anthropic\"");
}

TEST_F(Dispatch, AnArgumentThatCannotBeReadRejectsTheCallAndChangesNothing) {
  const std::string prompts = ok("get_prompts");
  const std::string file_before = file("prompts.json");
  struct Case {
    Json args;
    std::string error;
  };
  // The empty object and the key written ID both count as missing, so keys are matched by case; a
  // wrong JSON type names the type found, and a malformed UUID is quoted back.
  const Case cases[] = {
      {Json::object(),
       "invalid args `id` for command `delete_prompt`: command delete_prompt missing required key "
       "id"},
      {{{"ID", "00000000-0000-4000-8000-000000000000"}},
       "invalid args `id` for command `delete_prompt`: command delete_prompt missing required key "
       "id"},
      {{{"id", 7}},
       "invalid args `id` for command `delete_prompt`: expected a UUID string, found an integer"},
      {{{"id", nullptr}},
       "invalid args `id` for command `delete_prompt`: expected a UUID string, found null"},
      {{{"id", "not-a-uuid"}},
       "invalid args `id` for command `delete_prompt`: not a UUID: \"not-a-uuid\""},
      {{{"id", "00000000-0000-4000-8000-00000000000g"}},
       "invalid args `id` for command `delete_prompt`: not a UUID: "
       "\"00000000-0000-4000-8000-00000000000g\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure("delete_prompt", c.args), c.error) << c.args.dump();
  }
  EXPECT_EQ(ok("get_prompts"), prompts);
  EXPECT_EQ(file("prompts.json"), file_before);
  EXPECT_TRUE(events().empty());
}

TEST_F(Dispatch, UuidsAreReadInTheirFourForms) {
  std::vector<std::string> ids;
  for (const auto& p : state().prompts.copy()) ids.push_back(p.id.to_string());
  // The fixture starts with four prompts; each is deleted by a different written form of its id.
  ASSERT_EQ(ids.size(), 4u);
  std::string upper = ids[0];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string plain = ids[2];
  std::erase(plain, '-');
  // Upper case, braces, no hyphens and a urn:uuid prefix; for example, the third id loses its four
  // hyphens and becomes 32 hex digits.
  const std::string written[] = {upper, "{" + ids[1] + "}", plain, "urn:uuid:" + ids[3]};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ok("delete_prompt", {{"id", written[i]}}), "null") << written[i];
    // After deletion i, 3 - i prompts remain: 3, 2, 1, then 0.
    EXPECT_EQ(state().prompts.copy().size(), 3 - i) << written[i];
  }
}

TEST_F(Dispatch, ANumberIsReadAsA32BitFloat) {
  // While nothing records the level is read and dropped: only the reading shows here.
  EXPECT_EQ(ok("report_recording_level", {{"level", 1e39}}), "null");
  EXPECT_EQ(ok("report_recording_level", {{"level", 3}}), "null");
  EXPECT_EQ(failure("report_recording_level", {{"level", "0.5"}}),
            "invalid args `level` for command `report_recording_level`: expected a number, found a "
            "string");
  EXPECT_EQ(failure("report_recording_level", {{"level", true}}),
            "invalid args `level` for command `report_recording_level`: expected a number, found a "
            "bool");
}

TEST_F(Dispatch, ACallThatWaitsOnTheNetworkDoesNotHoldBackTheNextOne) {
  // test_provider waits on the loopback vendor, so its reply stays pending while get_settings,
  // sent after it, is answered by call's run of main tasks alone.
  Reply test = call("test_provider", {{"provider", "openai"}, {"model", "gpt-5.4-mini"}});
  Reply settings = call("get_settings");
  EXPECT_TRUE(settings->answered);
  EXPECT_FALSE(test->answered);
  // Only running the runtime lets the provider test's work finish and post its answer to the main
  // thread.
  rt_->run_until_idle();
  backend().run_main_tasks();
  EXPECT_TRUE(test->answered);
}

}  // namespace
}  // namespace tarnix::commands::testing
