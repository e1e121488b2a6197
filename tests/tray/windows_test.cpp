/*
 * Checks, through the tray fixture's recording backend, that opening the settings and onboarding
 * windows builds each with its own page, title, sizes and resizability plus a shared set of flags.
 * It also checks that a failed build is not remembered, so the next opening builds again, and that
 * a window the user closed is built anew rather than merely shown.
 */
#include "tray/windows.h"

#include "tray_fixture.h"

namespace tarnix::tray {
namespace {

using Windows = TrayFixture;

TEST_F(Windows, AreBuiltWithTheirSettings) {
  open_settings_window(app());
  open_onboarding_window(app());
  const auto* settings = backend().window("settings");
  const auto* onboarding = backend().window("onboarding");
  ASSERT_NE(settings, nullptr);
  ASSERT_NE(onboarding, nullptr);

  EXPECT_EQ(settings->settings.page, "settings.html");
  EXPECT_EQ(settings->settings.title, "Tarnix Settings");
  EXPECT_EQ(settings->settings.inner_size, (shell::LogicalSize{840, 580}));
  EXPECT_EQ(settings->settings.min_inner_size, (shell::LogicalSize{720, 520}));
  EXPECT_TRUE(settings->settings.resizable);

  EXPECT_EQ(onboarding->settings.page, "onboarding.html");
  EXPECT_EQ(onboarding->settings.title, "Welcome to Tarnix");
  EXPECT_EQ(onboarding->settings.inner_size, (shell::LogicalSize{580, 540}));
  // Only the settings window has a minimum size; the onboarding window, which cannot be resized,
  // leaves it unset.
  EXPECT_FALSE(onboarding->settings.min_inner_size.has_value());
  EXPECT_FALSE(onboarding->settings.resizable);

  for (const auto* w : {settings, onboarding}) {
    EXPECT_TRUE(w->settings.centered);
    EXPECT_TRUE(w->settings.visible);
    EXPECT_TRUE(w->settings.focused);
    EXPECT_TRUE(w->settings.decorations);
    EXPECT_TRUE(w->settings.shadow);
    EXPECT_FALSE(w->settings.transparent);
    EXPECT_FALSE(w->settings.always_on_top);
  }
}

TEST_F(Windows, AFailedBuildIsTriedAgainAtTheNextOpening) {
  // The failure is armed for one build, so the first opening leaves no window and the second one
  // succeeds.
  backend().fail_next_window_build("no display");
  open_onboarding_window(app());
  EXPECT_EQ(backend().window("onboarding"), nullptr);
  open_onboarding_window(app());
  EXPECT_NE(backend().window("onboarding"), nullptr);
}

TEST_F(Windows, AClosedWindowIsBuiltAnew) {
  open_settings_window(app());
  backend().close_window_as_user("settings");
  open_settings_window(app());
  EXPECT_EQ(backend().built_windows(), (std::vector<std::string>{"settings", "settings"}));
  // show_calls stays 0 because the second opening builds a fresh window instead of showing the
  // closed one again.
  EXPECT_EQ(backend().window("settings")->show_calls, 0);
}

}  // namespace
}  // namespace tarnix::tray
