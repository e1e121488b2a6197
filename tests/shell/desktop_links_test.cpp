/*
 * Checks desktop_open_command, which turns a link plus a test for installed programs into a
 * command. The microphone link tries pavucontrol, then gnome-control-center, then xdg-open; other
 * links use xdg-open; with none of these installed, the answer is nullopt.
 */
#include "shell/desktop_links.h"

#include <gtest/gtest.h>

#include <set>

namespace tarnix::shell {
namespace {

using Command = std::optional<std::vector<std::string>>;

TEST(DesktopLinks, TranslateTheSettingsLinksForThisDesktop) {
  struct Case {
    const char* url;
    std::set<std::string> installed;
    Command command;
  };
  const std::string mic = kMicrophoneSettingsLink;
  // An engaged but empty command, which compares unequal to nullopt; the accessibility link
  // expects it whether or not xdg-open is installed.
  const std::vector<std::string> none;
  const Case cases[] = {
      {kAccessibilitySettingsLink, {}, none},
      {kAccessibilitySettingsLink, {"xdg-open", "pavucontrol"}, none},
      {kMicrophoneSettingsLink,
       {"xdg-open", "gnome-control-center", "pavucontrol"},
       std::vector<std::string>{"pavucontrol", "--tab=4"}},
      {kMicrophoneSettingsLink,
       {"xdg-open", "gnome-control-center"},
       std::vector<std::string>{"gnome-control-center", "sound"}},
      {kMicrophoneSettingsLink,
       {"xdg-open"},
       std::vector<std::string>{"xdg-open", "settings://sound"}},
      {kMicrophoneSettingsLink, {}, std::nullopt},
      {"https://tarnix.app/help",
       {"xdg-open", "pavucontrol"},
       std::vector<std::string>{"xdg-open", "https://tarnix.app/help"}},
      {"https://tarnix.app/help", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The lookup answers from the case's own set alone, so the programs on the test machine never
    // matter.
    auto installed = [&](const std::string& p) { return c.installed.contains(p); };
    EXPECT_EQ(desktop_open_command(c.url, installed), c.command) << c.url;
  }
}

}  // namespace
}  // namespace tarnix::shell
