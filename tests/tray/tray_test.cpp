#include "tray/tray.h"

#include "tray_fixture.h"

namespace tarnix::tray {
namespace {

using namespace std::chrono_literals;
using shell::MenuItem;

state::Prompt prompt(const char* id, const char* name, bool active) {
  state::Prompt p;
  p.id = *state::Uuid::parse(id);
  p.name = name;
  p.is_active = active;
  return p;
}

std::vector<std::string> describe(const shell::Menu& menu) {
  std::vector<std::string> out;
  for (const MenuItem& item : menu.items) {
    out.push_back(item.kind == MenuItem::Kind::Separator
                      ? "---"
                      : item.id + "|" + item.text + "|" + item.accelerator +
                            (item.enabled ? "" : "|disabled"));
  }
  return out;
}

TEST(TrayMenu, ListsActivePromptsThenSettingsAndQuit) {
  const char* a = "0B8C2A5E-1D3F-4A6B-9C7D-8E9F0A1B2C3D";
  const char* b = "{6f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9}";
  const char* c = "11111111-2222-4333-8444-555555555555";
  struct Case {
    const char* name;
    std::vector<state::Prompt> prompts;
    std::vector<std::string> items;
  } cases[] = {
      {"none", {}, {"settings|Settings\u2026|", "---", "quit|Quit Tarnix|CmdOrCtrl+Q"}},
      {"only inactive",
       {prompt(a, "Fix", false)},
       {"settings|Settings\u2026|", "---", "quit|Quit Tarnix|CmdOrCtrl+Q"}},
      {"one",
       {prompt(a, "Fix grammar", true), prompt(c, "Off", false)},
       {"prompt:0b8c2a5e-1d3f-4a6b-9c7d-8e9f0a1b2c3d|Fix grammar|", "---",
        "settings|Settings\u2026|", "---", "quit|Quit Tarnix|CmdOrCtrl+Q"}},
      {"two with one name",
       {prompt(b, "Same", true), prompt(c, "Off", false), prompt(a, "Same", true)},
       {"prompt:6f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9|Same|",
        "prompt:0b8c2a5e-1d3f-4a6b-9c7d-8e9f0a1b2c3d|Same|", "---", "settings|Settings\u2026|",
        "---", "quit|Quit Tarnix|CmdOrCtrl+Q"}},
  };
  for (const Case& c : cases) {
    auto menu = build_tray_menu(c.prompts);
    ASSERT_TRUE(menu.has_value()) << c.name;
    EXPECT_EQ(describe(*menu), c.items) << c.name;
  }
}

TEST(TrayFramesTest, CarriesNineteenImagesWithThePulseRepeats) {
  auto frames = load_tray_frames();
  ASSERT_EQ(frames->recording.size(), 6u);
  ASSERT_EQ(frames->processing.size(), 12u);
  std::vector<const shell::Image*> all = {&frames->idle, &frames->success, &frames->error};
  for (const auto& f : frames->recording) all.push_back(&f);
  for (const auto& f : frames->processing) all.push_back(&f);
  for (const shell::Image* image : all) {
    EXPECT_EQ(image->width, 36u);
    EXPECT_EQ(image->height, 36u);
    EXPECT_EQ(image->rgba.size(), 36u * 36u * 4u);
    for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
      ASSERT_EQ(image->rgba[i] | image->rgba[i + 1] | image->rgba[i + 2], 0) << "black glyphs";
    }
  }
  EXPECT_EQ(frames->recording[4], frames->recording[2]);
  EXPECT_EQ(frames->recording[5], frames->recording[1]);
  EXPECT_NE(frames->recording[0], frames->recording[1]);
  EXPECT_NE(frames->processing[0], frames->processing[1]);
  EXPECT_EQ(frames->generation.load(), 0u);
}

using TrayIcon = TrayFixture;

TEST_F(TrayIcon, StartsIdleAsATemplateWithItsTooltipAndMenu) {
  EXPECT_EQ(tray().icon, frames().idle);
  EXPECT_TRUE(tray().icon_as_template);
  EXPECT_EQ(tray().tooltip, "Tarnix");
  EXPECT_TRUE(tray().menu_on_left_click);
  EXPECT_EQ(tray().menu, *build_tray_menu({}));
}

TEST_F(TrayIcon, RecordingCyclesItsFramesEvery130ms) {
  set_tray_state(app(), TrayState::Recording);
  rt_->run_for(0ms);
  EXPECT_EQ(tray().icon, frames().recording[0]) << "the first frame shows at once";
  for (int k = 1; k <= 8; ++k) {
    rt_->run_for(130ms);
    EXPECT_EQ(tray().icon, frames().recording[k % 6]) << "frame " << k;
  }
  rt_->run_for(129ms);
  EXPECT_EQ(tray().icon, frames().recording[8 % 6]) << "not before the interval";
}

TEST_F(TrayIcon, ProcessingReplacesRecordingAtOnceAndTheOldAnimationDrawsNothing) {
  set_tray_state(app(), TrayState::Recording);
  rt_->run_for(200ms);
  set_tray_state(app(), TrayState::Processing);
  rt_->run_for(0ms);
  EXPECT_EQ(tray().icon, frames().processing[0]);
  const std::size_t drawn = tray().icons.size();
  rt_->run_for(960ms);
  // 12 processing frames in 960 ms, nothing from the recording animation.
  ASSERT_EQ(tray().icons.size(), drawn + 12);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(tray().icons[drawn + i], frames().processing[(i + 1) % 12]) << i;
  }
}

TEST_F(TrayIcon, SuccessAndErrorReturnToIdleAfterOneSecond) {
  for (TrayState state : {TrayState::Success, TrayState::Error}) {
    set_tray_state(app(), state);
    const shell::Image& glyph = state == TrayState::Success ? frames().success : frames().error;
    EXPECT_EQ(tray().icon, glyph);
    rt_->run_for(999ms);
    EXPECT_EQ(tray().icon, glyph);
    const std::uint64_t before = frames().generation;
    rt_->run_for(1ms);
    EXPECT_EQ(tray().icon, frames().idle);
    EXPECT_EQ(frames().generation, before + 1) << "the return to idle is a change of its own";
  }
}

TEST_F(TrayIcon, ANewerStateCancelsTheReturnToIdle) {
  set_tray_state(app(), TrayState::Success);
  rt_->run_for(500ms);
  set_tray_state(app(), TrayState::Recording);
  const std::size_t drawn = tray().icons.size();
  rt_->run_for(650ms);  // past the success timer's deadline
  for (std::size_t i = drawn; i < tray().icons.size(); ++i) {
    EXPECT_NE(tray().icons[i], frames().idle) << "the stale idle timer must not draw";
  }
  EXPECT_EQ(tray().icon, frames().recording[5]);
}

TEST_F(TrayIcon, IdleStopsAnAnimation) {
  set_tray_state(app(), TrayState::Processing);
  set_tray_state(app(), TrayState::Idle);
  const std::size_t drawn = tray().icons.size();
  rt_->run_for(2s);
  EXPECT_EQ(tray().icons.size(), drawn);
  EXPECT_EQ(tray().icon, frames().idle);
}

TEST(TrayStateWithoutFrames, DoesNothing) {
  auto rt = runtime::Runtime::create_virtual();
  auto h = shell::make_headless_app(*rt);
  set_tray_state(h.app, TrayState::Processing);
  EXPECT_EQ(rt->run_until_idle(), 0u);
  h.app.shutdown();
}

using TrayClicks = TrayFixture;

TEST_F(TrayClicks, PromptItemsGoToTheActionWithTheirWholeId) {
  backend().click_menu_item(kTrayId, "prompt:0b8c2a5e-1d3f-4a6b-9c7d-8e9f0a1b2c3d");
  backend().click_menu_item(kTrayId, "prompt:not-a-uuid");
  backend().click_menu_item(kTrayId, "unknown");
  backend().run_main_tasks();
  EXPECT_EQ(prompt_clicks_, (std::vector<std::string>{"prompt:0b8c2a5e-1d3f-4a6b-9c7d-8e9f0a1b2c3d",
                                                      "prompt:not-a-uuid"}));
  EXPECT_TRUE(backend().built_windows().empty());
  EXPECT_FALSE(backend().exit_code().has_value());
}

TEST_F(TrayClicks, SettingsTwiceOpensOneWindowAndBringsItForward) {
  backend().click_menu_item(kTrayId, "settings");
  EXPECT_TRUE(backend().built_windows().empty()) << "opened from the main thread's queue";
  backend().run_main_tasks();
  ASSERT_NE(backend().window("settings"), nullptr);
  backend().click_menu_item(kTrayId, "settings");
  backend().run_main_tasks();
  EXPECT_EQ(backend().built_windows(), std::vector<std::string>{"settings"});
  EXPECT_EQ(backend().window("settings")->show_calls, 1);
  EXPECT_EQ(backend().window("settings")->focus_calls, 1);
  EXPECT_TRUE(backend().window("settings")->focused);
}

TEST_F(TrayClicks, QuitExitsWithZero) {
  backend().click_menu_item(kTrayId, "quit");
  backend().run_main_tasks();
  EXPECT_EQ(backend().exit_code(), 0);
}

}  // namespace
}  // namespace tarnix::tray
