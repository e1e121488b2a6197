// The hold-to-record road as the program builds it: the GTK shell with the real host, tray,
// overlay and engine on the real runtime, a real X server with its key repeat on, and keys
// held as people hold them (xdotool keydown, a wait, keyup). Nothing plays the overlay page
// here: the test hands the recording over itself, as the page's finish_recording would.
// Runs under with-display.sh.

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "actions/voice_session.h"
#include "ai/testing/closed_api_bases.h"
#include "ai/testing/loopback_server.h"
#include "app_state/app_state.h"
#include "commands/commands.h"
#include "lib/lib.h"
#include "overlay/overlay_manager.h"
#include "shell/app.h"
#include "shell/gtk/gtk_backend.h"
#include "shortcuts/register_hotkeys.h"
#include "text_window.h"
#include "watchdog.h"
#include "workflow/engine.h"

namespace tarnix::actions {

const shell::AssetTableData& hold_pages();

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::uint32_t kKeyR = 15, kKeyK = 40;
constexpr std::uint32_t kCtrlOpt = state::kControlFlag | state::kOptionFlag;
constexpr const char* kSelection = "teh text";
constexpr const char* kReply = "The text, fixed.";

std::string display() {
  const char* d = std::getenv("DISPLAY");
  return d ? d : "";
}

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// Polls `done` every 10 ms for up to `patience`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds patience = 10s) {
  for (const auto until = Clock::now() + patience; !done();) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The overlay windows get a page that listens for the recorder's start, as the real one does
// once loaded; the tests hand the recording over themselves.
shell::AppContext bare_context() {
  static const shell::AssetTableData& pages = hold_pages();
  shell::AppContext ctx{{}, shell::AssetTable(pages), {}, {}, {}};
  shell::Grant grant{{"*"}, false, {"event:default"}, {}};
  ctx.capabilities = *shell::resolve_grant(grant);
  ctx.config.product_name = "Tarnix";
  ctx.config.identifier = "com.tarnix.test";
  ctx.config.plugins["updater"] = {{"endpoints", {"https://127.0.0.1:9/latest.json"}},
                                   {"pubkey", "none"}};
  return ctx;
}

state::Prompt prompt(state::InputMode mode, std::uint32_t key, std::string name) {
  state::Prompt p;
  p.id = state::Uuid::random_v4();
  p.name = std::move(name);
  p.system_prompt = "Fix the grammar.";
  p.provider = state::Provider::Ollama;
  p.model = "llama";
  p.input_mode = mode;
  p.output_mode = state::OutputMode::Paste;
  p.hotkey = state::HotkeyCombo{key, kCtrlOpt};
  return p;
}

class HoldRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sh("xset r on")) << "the key repeat stays as the server had it";
    ollama_.reply(200, nlohmann::json{{"response", kReply}, {"done", true}}.dump());
    const fs::path data = fs::path(std::getenv("HOME")) / ".tarnix";
    fs::create_directories(data);
    std::ofstream(data / "onboarding.json") << R"({"completed":true})";
    std::ofstream(data / "settings.json")
        << nlohmann::json{{"ollamaBaseURL", ollama_.base_url()}}.dump();

    auto backend = shell::make_gtk_backend();
    ASSERT_TRUE(backend.has_value()) << backend.error();
    shell::Builder builder(std::move(*backend), *runtime_);
    lib::configure(builder);
    builder.setup([](const shell::App& app) {
      return lib::setup_app(app, tarnix::testing::closed_api_bases());
    });
    auto app = builder.build(bare_context());
    ASSERT_TRUE(app.has_value()) << app.error();
    app_.emplace(std::move(*app));
  }
  void TearDown() override {
    if (user_.joinable()) user_.join();
    runtime_->shutdown();  // first, as in the program: its tasks use the managed state
    if (app_) app_->shutdown();
  }

  const shell::App& app() const { return *app_; }
  workflow::WorkflowEngine& engine() const {
    return *app().state<std::shared_ptr<workflow::WorkflowEngine>>();
  }
  std::string pill_message() const {
    return app().state<overlay::OverlayManager>().state().pill.text;
  }

  // Whether the main loop runs a task posted now within `patience`; the time it took goes to
  // `waited`.
  bool main_loop_answers(Clock::duration& waited, std::chrono::milliseconds patience = 5s) {
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> done = ran->get_future();
    const auto posted = Clock::now();
    if (!app().post_to_main([ran] { ran->set_value(); })) return false;
    const bool answered = done.wait_for(patience) == std::future_status::ready;
    waited = Clock::now() - posted;
    return answered;
  }

  // The page's hand-over of a recording, through the command table on the main thread.
  void finish_recording() {
    app().post_to_main([app = app()] {
      shell::PageCommand finish{"finish_recording",
                                {{"audio", "AAAAAAAAAAAAAAAAAAAAAA=="}, {"mime", "audio/webm"}},
                                overlay::kFirstOverlayLabel,
                                shell::Reply([](bool, std::string) {})};
      commands::invoke_handler(app, std::move(finish));
    });
  }

  // What the recorder sends when its start fails (no microphone): cancel_recording, through
  // the command table on the main thread.
  void page_cancels() {
    app().post_to_main([app = app()] {
      shell::PageCommand cancel{"cancel_recording", nlohmann::json::object(),
                                overlay::kFirstOverlayLabel,
                                shell::Reply([](bool, std::string) {})};
      commands::invoke_handler(app, std::move(cancel));
    });
  }

  // Runs the program's loop; `script` runs on a thread of its own once the hotkeys are
  // registered and the first overlay's page listens for the recorder's start, and the loop
  // ends when it returns.
  std::optional<int> run(std::function<void()> script) {
    return app().run([this, script](const shell::App& app, const shell::RunEvent& e) {
      lib::on_run_event(app, e);
      if (e.kind != shell::RunEvent::Kind::Ready) return;
      const std::vector<state::Prompt> prompts = {voice_, text_};
      *app.state<app_state::AppState>().prompts.lock() = prompts;
      shortcuts::register_hotkeys(app, prompts);
      user_ = std::thread([app, script] {
        EXPECT_TRUE(eventually([&] { return app.listens("overlay-0", "start-recording"); }, 20s))
            << "the overlay page never listened";
        script();
        app.exit(0);
      });
    });
  }

  tarnix::testing::LoopbackServer ollama_;
  std::unique_ptr<runtime::Runtime> runtime_ = runtime::Runtime::create();
  const state::Prompt voice_ = prompt(state::InputMode::Voice, kKeyR, "Dictate");
  const state::Prompt text_ = prompt(state::InputMode::Text, kKeyK, "Fix Grammar");
  std::optional<shell::App> app_;
  std::thread user_;
};

TEST_F(HoldRoad, AHeldVoiceKeyLeavesTheLoopAnsweringAndATextPromptRunsOnceItIsHandedOver) {
  const tarnix::testing::Watchdog dog(120s, "the hold road");
  Clock::duration while_held{}, after_release{};
  bool recording = false, answered_held = false, refused_shown = false, answered_after = false;
  bool idle_after_finish = false, asked = false;
  std::string field, shown_after_text_press;
  EXPECT_EQ(run([&] {
              tarnix::testing::TextWindow window(display());
              window.set_text(kSelection);
              window.select(0, static_cast<int>(std::string(kSelection).size()));

              // The default delay (0.15 s) runs out while the key is held.
              const auto pressed = Clock::now();
              sh("xdotool keydown ctrl+alt+r");
              recording = eventually([&] { return engine().is_busy(); });
              answered_held = main_loop_answers(while_held);
              // Another hotkey's handler runs, and finds the recording under way.
              sh("xdotool key k");
              refused_shown =
                  eventually([&] { return pill_message() == "Another workflow is running"; });
              std::this_thread::sleep_until(pressed + 1s);
              sh("xdotool keyup r keyup alt keyup ctrl");
              answered_after = main_loop_answers(after_release);

              finish_recording();
              idle_after_finish = eventually([&] { return !engine().is_busy(); });
              sh("xdotool key ctrl+alt+k");
              asked = eventually([&] { return !ollama_.requests().empty(); }, 20s);
              shown_after_text_press = pill_message();
              field = window.wait_for_text([](const std::string& t) { return t == kReply; });
            }),
            0);
  EXPECT_TRUE(recording) << "the held key never started the recording";
  EXPECT_TRUE(answered_held) << "the main loop stopped answering while the key was held";
  EXPECT_TRUE(refused_shown) << "the other hotkey's handler did not run; the pill shows \""
                             << pill_message() << "\"";
  EXPECT_TRUE(answered_after) << "the main loop stopped answering after the release";
  EXPECT_TRUE(idle_after_finish) << "the handed-over recording never ended";
  ASSERT_TRUE(asked) << "the text prompt sent nothing; the pill showed \"" << shown_after_text_press
                     << "\"";
  EXPECT_NE(ollama_.requests().front().body.find(kSelection), std::string::npos)
      << ollama_.requests().front().body;
  EXPECT_EQ(field, kReply);
  std::printf("figure: main loop answered in %.1f ms while held, %.1f ms after the release\n",
              std::chrono::duration<double, std::milli>(while_held).count(),
              std::chrono::duration<double, std::milli>(after_release).count());
}

// The recorder could not start while the key is still held: its cancel ends the recording
// (no pill, the engine free), the release after it stops nothing, and the next hold records.
TEST_F(HoldRoad, ARecorderThatCannotStartEndsTheRecordingAndTheNextHoldStartsAgain) {
  const tarnix::testing::Watchdog dog(120s, "the failed start");
  bool recording = false, ended = false, still_idle = false, again = false, idle_at_end = false;
  std::string pill_after_cancel;
  EXPECT_EQ(
      run([&] {
        sh("xdotool keydown ctrl+alt+r");
        recording = eventually([&] { return engine().is_busy(); });
        page_cancels();
        ended = eventually([&] {
          return !engine().is_busy() && app().state<overlay::OverlayManager>().state().pill.kind ==
                                            overlay::PillKind::Hidden;
        });
        pill_after_cancel =
            std::string(overlay::name_of(app().state<overlay::OverlayManager>().state().pill.kind));
        page_cancels();  // as if the page answered the program's cancel-recording
        sh("xdotool keyup r keyup alt keyup ctrl");
        std::this_thread::sleep_for(300ms);
        still_idle = !engine().is_busy() && !app().state<VoiceSession>().current();

        sh("xdotool keydown ctrl+alt+r");
        again = eventually([&] { return engine().is_busy(); });
        sh("xdotool keyup r keyup alt keyup ctrl");
        page_cancels();
        idle_at_end = eventually([&] { return !engine().is_busy(); });
      }),
      0);
  EXPECT_TRUE(recording) << "the held key never started the recording";
  EXPECT_TRUE(ended) << "the page's cancel left the engine busy or the pill showing "
                     << pill_after_cancel;
  EXPECT_TRUE(still_idle) << "the second cancel or the release started something";
  EXPECT_TRUE(again) << "after the failed start the next hold did not record";
  EXPECT_TRUE(idle_at_end);
}

}  // namespace
}  // namespace tarnix::actions
