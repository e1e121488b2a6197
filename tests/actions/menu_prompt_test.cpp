/*
 * Checks that run_menu_prompt, given a menu item id of the form "prompt:" followed by a prompt's
 * id, runs that prompt's workflow and ignores any id that names none. The fixture builds a
 * headless app on a virtual runtime, gives it an AppState in a per-process directory holding four
 * prompts, and manages a WorkflowEngine whose fake AI, platform, host and history all record into
 * one CallLog. Each click runs the runtime until idle, so the log read afterwards holds the whole
 * workflow in the order its steps ran.
 */
#include "actions/menu_prompt.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/testing/closed_api_bases.h"
#include "app_state/app_state.h"
#include "runtime/runtime.h"
#include "shell/headless/headless_app.h"
#include "workflow/engine.h"
#include "workflow/engine_rig.h"

namespace tarnix::actions {
namespace {

namespace fs = std::filesystem;
using state::InputMode;
using state::OutputMode;
using workflow::fakes::make_prompt;

// An application on the headless backend and virtual time whose prompt list holds one prompt
// of each input mode, with the engine over fake ports.
class MenuPrompt : public ::testing::Test {
 protected:
  // The directory is emptied before AppState is built in it, so nothing left there can reach the
  // prompt list. The engine is managed as a shared_ptr, the type the app's state lookup for it
  // expects.
  MenuPrompt() {
    fs::remove_all(dir_);
    app().manage_shared(std::make_shared<app_state::AppState>(dir_, tarnix::testing::closed_api_bases()));
    *app().state<app_state::AppState>().prompts.lock() = prompts_;
    app().manage(
        std::make_shared<workflow::WorkflowEngine>(ai_, platform_, host_, history_.sink(), *rt_));
  }
  // The app shuts down first, then the virtual runtime gets five seconds to finish any tasks still
  // pending, and only then is the directory removed.
  ~MenuPrompt() override {
    app().shutdown();
    rt_->run_for(std::chrono::seconds(5));
    fs::remove_all(dir_);
  }

  // run_until_idle lets every task the click spawned finish before the caller reads the log.
  void click(const std::string& item_id) {
    run_menu_prompt(app(), item_id);
    rt_->run_until_idle();
  }
  // Indexes the list by the enum's value, so the order in prompts_ must follow InputMode: Text,
  // Voice, TextVoice, SmartVoice.
  const state::Prompt& prompt(InputMode input) const {
    return prompts_[static_cast<std::size_t>(input)];
  }
  const shell::App& app() const { return h_.app; }

  const fs::path dir_ = fs::temp_directory_path() / ("tarnix-menu-" + std::to_string(::getpid()));
  const std::vector<state::Prompt> prompts_ = {
      make_prompt(InputMode::Text, OutputMode::Paste),
      make_prompt(InputMode::Voice, OutputMode::Paste),
      make_prompt(InputMode::TextVoice, OutputMode::Paste),
      make_prompt(InputMode::SmartVoice, OutputMode::Paste)};
  // Members are built in declaration order: rt_ comes before h_ and the fakes that take *rt_, and
  // log_ comes before the fakes that record into it.
  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create_virtual();
  shell::HeadlessApp h_ = shell::make_headless_app(*rt_);
  workflow::fakes::CallLog log_;
  std::shared_ptr<workflow::fakes::FakeAi> ai_ =
      std::make_shared<workflow::fakes::FakeAi>(log_, *rt_);
  std::shared_ptr<workflow::fakes::FakePlatform> platform_ =
      std::make_shared<workflow::fakes::FakePlatform>(log_, *rt_);
  std::shared_ptr<workflow::fakes::FakeHost> host_ =
      std::make_shared<workflow::fakes::FakeHost>(log_);
  workflow::fakes::FakeHistory history_{log_};
};

// The clipboard is saved before the selection is captured and restored last, after the history
// entry. The complete call carries the system prompt, the captured text, the provider and the
// model.
TEST_F(MenuPrompt, ATextPromptRunsTheTextWorkflow) {
  click("prompt:" + prompt(InputMode::Text).id.to_string());
  EXPECT_EQ(log_.calls(), (std::vector<std::string>{
                              "is_accessibility_trusted", "save_clipboard", "capture_selection",
                              workflow::fakes::kProcessing, "play_start_sound",
                              "complete(Fix the grammar. | the selection | anthropic | claude-x)",
                              "paste_text(the reply)", workflow::fakes::kDone, "play_success_sound",
                              "history", "restore_clipboard"}));
}

// The last id is a real prompt's id without the "prompt:" prefix. Like the random, malformed and
// empty ids, it must reach no port at all.
TEST_F(MenuPrompt, AnIdThatNamesNoPromptDoesNothing) {
  for (const std::string& id :
       {"prompt:" + state::Uuid::random_v4().to_string(), std::string("prompt:not-a-uuid"),
        std::string("prompt:"), prompt(InputMode::Text).id.to_string()}) {
    click(id);
    EXPECT_TRUE(log_.calls().empty()) << id;
  }
}

}  // namespace
}  // namespace tarnix::actions
