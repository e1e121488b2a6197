// The page commands for real: a page in a WebKit web view, served from our scheme, reads and
// replaces the settings, stores a prompt list and reads the history through the bridge; the
// stored prompt's hotkey is grabbed on the X server, and a key press through XTest runs the
// prompt. A page of another origin reaches no command. Runs under with-display.sh.

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "app_state/app_state.h"
#include "commands/commands.h"
#include "foreign_site.h"
#include "overlay/overlay_manager.h"
#include "program_with_test_pages.h"

namespace tarnix::commands {
namespace {

using shell::Json;

class CommandsInWebView : public ::testing::Test {
 protected:
  void SetUp() override {
    auto app = testing::build_program(
        *runtime_,
        [this](const shell::App& app, shell::PageCommand c) { return handle(app, std::move(c)); },
        [](const shell::App& app) {
          app.manage(Permissions{[] { return true; }, [] { return false; }});
        });
    ASSERT_TRUE(app.has_value()) << app.error();
    app_.emplace(std::move(*app));
  }
  void TearDown() override {
    if (presser_.joinable()) presser_.join();
    if (app_) app_->shutdown();
  }

  // Every command goes to the real handler; "report" is the page telling the test.
  bool handle(const shell::App& app, shell::PageCommand c) {
    seen_.push_back(c.window_label + " " + c.name);
    if (c.name != "report") return invoke_handler(app, std::move(c));
    c.reply.resolve(nullptr);
    const std::string what = c.args.value("what", "");
    if (what == "ready") {
      ready_ = c.args;
      press_the_prompts_hotkey(app);
    } else if (what == "foreign-tried") {
      foreign_href_ = c.args.value("href", "");
      app.exit(0);
    }
    return true;
  }

  // Presses the stored combination through XTest once the grab is in place, then waits for
  // the overlay to show that the prompt ran.
  void press_the_prompts_hotkey(const shell::App& app) {
    generation_before_ = app.state<overlay::OverlayManager>().generation();
    presser_ = std::thread([] { pressed_ = std::system("xdotool key ctrl+shift+k") == 0; });
    g_timeout_add(
        50,
        [](gpointer self) -> gboolean {
          auto* t = static_cast<CommandsInWebView*>(self);
          if (t->app_->state<overlay::OverlayManager>().generation() == t->generation_before_) {
            return G_SOURCE_CONTINUE;
          }
          t->prompt_ran_ = true;
          t->app_->emit("try-foreign", t->site_.base());
          return G_SOURCE_REMOVE;
        },
        this);
  }

  std::optional<int> run() {
    g_timeout_add_seconds(
        30,
        [](gpointer self) -> gboolean {
          auto* t = static_cast<CommandsInWebView*>(self);
          ADD_FAILURE() << "timed out; ran " << ::testing::PrintToString(t->seen_);
          t->app_->exit(99);
          return G_SOURCE_REMOVE;
        },
        this);
    return app_->run([](const shell::App& app, const shell::RunEvent& e) {
      lib::on_run_event(app, e);
      if (e.kind != shell::RunEvent::Kind::Ready) return;
      auto w = app.build_window({.label = "cmds", .page = "commands.html", .title = "Commands"});
      ASSERT_TRUE(w.has_value()) << w.error();
    });
  }

  tarnix::testing::ForeignSite site_{"/foreign.html", TARNIX_FOREIGN_PAGE};
  std::unique_ptr<runtime::Runtime> runtime_ = runtime::Runtime::create(2, 2);
  std::optional<shell::App> app_;
  std::vector<std::string> seen_;
  Json ready_;
  std::thread presser_;
  static inline std::atomic<bool> pressed_ = false;
  std::uint64_t generation_before_ = 0;
  bool prompt_ran_ = false;
  std::string foreign_href_;
};

TEST_F(CommandsInWebView, APageReadsAndStoresAndItsHotkeyRunsThePrompt) {
  EXPECT_EQ(run(), 0);

  const Json& settings = ready_["settings"]["ok"];
  ASSERT_TRUE(settings.is_object()) << ready_.dump();
  EXPECT_EQ(settings["overlayDuration"], 10.0);
  EXPECT_EQ(ready_["updated"], (Json{{"ok", nullptr}}));
  Json expected_after = settings;
  expected_after["overlayDuration"] = 4;
  EXPECT_EQ(ready_["after"]["ok"], expected_after);
  EXPECT_EQ(ready_["refused"]["error"].get<std::string>().rfind(
                "invalid args `settings` for command `update_settings`", 0),
            0u)
      << ready_["refused"];
  EXPECT_EQ(ready_["saved"], (Json{{"ok", nullptr}}));
  ASSERT_EQ(ready_["prompts"]["ok"].size(), 1u);
  EXPECT_EQ(ready_["prompts"]["ok"][0]["name"], "Keyed");
  EXPECT_EQ(ready_["history"], (Json{{"ok", Json::array()}}));

  EXPECT_TRUE(pressed_);
  EXPECT_TRUE(prompt_ran_) << "the hotkey stored from the page ran the prompt";

  EXPECT_TRUE(foreign_href_.starts_with("tarnix://localhost/")) << foreign_href_;
  EXPECT_EQ(site_.requests(), 0) << "nothing of another origin was loaded";
  for (const std::string& call : seen_) {
    EXPECT_TRUE(call.starts_with("cmds ")) << call << " came from another page";
  }
  EXPECT_EQ(std::count(seen_.begin(), seen_.end(), "cmds get_settings"), 2);
}

}  // namespace
}  // namespace tarnix::commands
