/*
 * Checks the page form of the default AppSettings byte for byte. It also checks that
 * deserialize_settings_arg keeps valid members over the defaults and drops an unknown position,
 * but fails with a message on an unknown sound.
 */
#include "state/settings.h"

#include <gtest/gtest.h>

namespace tarnix::state {
namespace {

const char* const kDefaultPage =
    R"({"soundEffectsEnabled":true,"historyEnabled":true,"ollamaBaseURL":"http://127.0.0.1:11434",)"
    R"("overlayDuration":10.0,"overlaySize":"medium","recordingDuckPercent":100,"overlayFontSize":13,)"
    R"("resultPanelPosition":"bottomRight","statusPillPosition":"bottomCenter","maxHistoryItems":100,)"
    R"("pillSize":"small","holdToRecordDebounce":0.15,"startSound":"pop","successSound":"glass",)"
    R"("errorSound":"basso","launchAtLoginEnabled":true})";

TEST(SettingsForms, PageFormOfTheDefaults) {
  EXPECT_EQ(serialize_settings(AppSettings{}), kDefaultPage);
}

TEST(SettingsForms, PageArgumentReadsLikeTheFileButReportsABadMember) {
  const auto partial =
      deserialize_settings_arg(Json{{"historyEnabled", false}, {"statusPillPosition", "x"}});
  ASSERT_TRUE(partial);
  AppSettings expected;
  expected.history_enabled = false;
  EXPECT_EQ(*partial, expected);

  const auto bad = deserialize_settings_arg(Json{{"startSound", "trumpet"}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("unknown sound \"trumpet\""), std::string::npos) << bad.error();
  // The default page reads back to the defaults.
  EXPECT_EQ(*deserialize_settings_arg(*parse_file_text(kDefaultPage)), AppSettings{});
}

}  // namespace
}  // namespace tarnix::state
