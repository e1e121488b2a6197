// A prompt's hotkey held down on a real X server with key repeat on, in real applications: a
// GTK text field, a browser's text area and a terminal emulator. The real engine, platform
// and X11 desktop capture the selection and paste the reply; the vendor is a loopback
// stand-in for chat completion and transcription. The overlay's recorder is not part of this
// test: the recording is handed over as the recorder would, with a small audio body.
// Runs under with-display.sh.

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "actions/actions.h"
#include "ai/testing/loopback_server.h"
#include "app_state/app_state.h"
#include "browser_text_area.h"
#include "child_process.h"
#include "hotkey_shell.h"
#include "os/x11/x11.h"
#include "platform/mac_platform.h"
#include "shortcuts/register_hotkeys.h"
#include "terminal_window.h"
#include "test_keyboard.h"
#include "text_window.h"
#include "wiring/ai_backend.h"
#include "workflow/engine.h"
#include "workflow/engine_rig.h"
#include "xclip.h"

namespace tarnix {
namespace {

using namespace std::chrono_literals;
using shortcuts::testing::display;
using state::HotkeyCombo;
using state::InputMode;
using testing::TestKeyboard;

// Control+Option+R holds to record; Control+Option+T runs a text prompt.
constexpr std::uint32_t kKeyR = 15, kKeyT = 17;
constexpr unsigned kXKeyR = 27, kXKeyT = 28, kXKeyA = 38;
constexpr std::uint32_t kCtrlOpt = state::kControlFlag | state::kOptionFlag;

constexpr const char* kTranscript = "fix the spelling";
constexpr const char* kReply = "The fixed text.";

// What a test does with an application: put a text in and select it as a user does, then
// read what the application holds.
class Application {
 public:
  virtual ~Application() = default;
  // The text the application shows selected afterwards.
  virtual std::string select_a_text(TestKeyboard& keys) = 0;
  // Waits until the reply has replaced the selection; what the application holds then.
  virtual std::string wait_for_reply() = 0;
  // Whether the application saw something it should not have (a terminal's interrupt).
  virtual bool interrupted() { return false; }
};

class GtkField final : public Application {
 public:
  explicit GtkField(const std::string& display) : window_(display) {}
  std::string select_a_text(TestKeyboard&) override {
    window_.set_text("teh old text");
    window_.select(0, 12);
    return "teh old text";
  }
  std::string wait_for_reply() override {
    return window_.wait_for_text([](const std::string& t) { return t == kReply; }, 20s);
  }

 private:
  testing::TextWindow window_;
};

class BrowserArea final : public Application {
 public:
  explicit BrowserArea(const std::string& display) : area_(display) {}
  std::string select_a_text(TestKeyboard& keys) override {
    area_.set_text("teh old text");
    keys.press(TestKeyboard::kControl);
    keys.tap(kXKeyA);
    keys.release(TestKeyboard::kControl);
    return "teh old text";
  }
  std::string wait_for_reply() override {
    return area_.wait_for_value([](const std::string& v) { return v == kReply; }, 20s);
  }

 private:
  testing::BrowserTextArea area_;
};

// A command reading the terminal behind an interrupt trap: Control-C would end it and write
// the trap's file. The terminal hands over each character as it comes, not whole lines.
class Terminal final : public Application {
 public:
  Terminal(const std::string& display, testing::Focus focus,
           testing::Emulator emulator = testing::Emulator::kLxterminal)
      : terminal_(display,
                  "trap 'echo TRAPPED >> trapped' INT; echo recieve; stty -icanon;"
                  " echo started > status; cat > typed",
                  emulator, focus) {
    if (terminal_.wait_for_file("status", "started\n") != "started\n") {
      throw std::runtime_error("the terminal's command did not start");
    }
  }
  std::string select_a_text(TestKeyboard&) override {
    terminal_.double_click_first_line(2);
    return "recieve";
  }
  std::string wait_for_reply() override { return terminal_.wait_for_file("typed", kReply, 20s); }
  bool interrupted() override { return !terminal_.file("trapped").empty(); }
  // What reached the command so far.
  std::string typed() const { return terminal_.file("typed"); }

 private:
  testing::TerminalWindow terminal_;
};

enum class Kind { kGtk, kBrowser, kTerminal, kTerminalUnderPointerRoot, kXterm };

std::string name_of(const ::testing::TestParamInfo<Kind>& info) {
  switch (info.param) {
    case Kind::kGtk:
      return "GtkTextField";
    case Kind::kBrowser:
      return "BrowserTextArea";
    case Kind::kTerminal:
      return "Terminal";
    case Kind::kTerminalUnderPointerRoot:
      return "TerminalUnderPointerRoot";
    case Kind::kXterm:
      return "Xterm";
  }
  return "unknown";
}

std::unique_ptr<Application> open_application(Kind kind) {
  switch (kind) {
    case Kind::kGtk:
      return std::make_unique<GtkField>(display());
    case Kind::kBrowser:
      return std::make_unique<BrowserArea>(display());
    case Kind::kTerminal:
      return std::make_unique<Terminal>(display(), testing::Focus::kWindow);
    case Kind::kTerminalUnderPointerRoot:
      return std::make_unique<Terminal>(display(), testing::Focus::kPointerRoot);
    case Kind::kXterm:  // no clipboard keys: a reply cannot be pasted there
      return std::make_unique<Terminal>(display(), testing::Focus::kWindow,
                                        testing::Emulator::kXterm);
  }
  return nullptr;
}

class HeldHotkeyCapture : public ::testing::TestWithParam<Kind> {
 protected:
  HeldHotkeyCapture() {
    testing::clear_proxy_environment();
    ::setenv("OPENAI_API_KEY", "sk-loopback", 1);
    vendor.reply_to("/v1/audio/transcriptions", 200, nlohmann::json{{"text", kTranscript}}.dump());
    vendor.reply_to("/v1/chat/completions", 200,
                    nlohmann::json{{"choices", {{{"message", {{"content", kReply}}}}}}}.dump());
    std::shared_ptr<app_state::AppState> state = app_state::AppState::create(
        {vendor.base_url() + "/v1", vendor.base_url(), vendor.base_url()});
    auto ai = std::make_shared<wiring::AiBackendAdapter>(*rt, *state);
    engine = std::make_shared<workflow::WorkflowEngine>(ai, platform, host, history.sink(), *rt);
    app_ = shortcuts::testing::start_hotkey_shell(*rt, engine, nullptr, state);
    EXPECT_TRUE(app_.has_value());
    // Holds start at once: after a debounce delay the capture is the same, and it is what
    // these tests are about.
    state->settings.lock()->hold_to_record_debounce = 0;
    // Held keys repeat, as on a desktop.
    testing::run_command({"xset", "r", "on"}, on_display());
  }
  ~HeldHotkeyCapture() override {
    if (app_) app_->shutdown();
    ::unsetenv("OPENAI_API_KEY");
  }

  const shell::App& app() const { return *app_; }

  static testing::SpawnOptions on_display() {
    testing::SpawnOptions options;
    options.env = {{"DISPLAY", display()}};
    return options;
  }

  state::Prompt prompt(InputMode mode, HotkeyCombo hotkey) {
    state::Prompt p = workflow::fakes::make_prompt(mode, state::OutputMode::Paste);
    p.provider = state::Provider::OpenAi;
    p.model = "gpt-loopback";
    p.system_prompt = "Apply the instruction.";
    p.hotkey = hotkey;
    return p;
  }
  void register_prompt(const state::Prompt& p) {
    *app().state<app_state::AppState>().prompts.lock() = {p};
    shortcuts::register_hotkeys(app(), {p});
  }

  bool pump_until(const std::function<bool()>& done, runtime::Duration patience = 20s) {
    return shortcuts::testing::pump_until(done, patience);
  }
  void pump_for(runtime::Duration d) {
    pump_until([] { return false; }, d);
  }

  // The PRIMARY selection as another client reads it.
  static std::string primary() {
    return testing::run_command({"xclip", "-o", "-selection", "primary"}, on_display()).out;
  }

  // Selects a text in the application and waits until the desktop shows it selected.
  std::string select_in(Application& application) {
    const std::string selected = application.select_a_text(keys);
    EXPECT_TRUE(pump_until([&] { return primary() == selected; }))
        << "the application never showed \"" << selected << "\" selected";
    return selected;
  }

  void press_hotkey(unsigned key) {
    keys.press(TestKeyboard::kControl);
    keys.press(TestKeyboard::kAlt);
    keys.press(key);
  }
  void release_hotkey(unsigned key) {
    keys.release(key);
    keys.release(TestKeyboard::kAlt);
    keys.release(TestKeyboard::kControl);
  }

  std::vector<testing::SeenRequest> requests_to(const std::string& target) const {
    std::vector<testing::SeenRequest> seen;
    for (const testing::SeenRequest& r : vendor.requests()) {
      if (r.target == target) seen.push_back(r);
    }
    return seen;
  }

  // The selection at the press is captured while the key is held, the recording runs while
  // it is held, and at the release the spoken instruction is applied to that text.
  void hold_voice_prompt(InputMode mode) {
    const state::Prompt p = prompt(mode, HotkeyCombo{kKeyR, kCtrlOpt});
    register_prompt(p);
    const std::string selected = select_in(*application);

    press_hotkey(kXKeyR);
    ASSERT_TRUE(pump_until([&] {
      return engine->pending_text() == selected && log.count("start_recording") == 1;
    })) << "no recording of the selection while the key is held: "
        << ::testing::PrintToString(log.calls());
    pump_for(1s);  // past the repeat delay: still one recording
    EXPECT_EQ(log.count("start_recording"), 1);
    release_hotkey(kXKeyR);
    pump_for(100ms);

    const std::vector<std::uint8_t> audio(2048, 0x42);
    actions::finish_voice_recording(app(), audio, "audio/mp4");
    EXPECT_EQ(application->wait_for_reply(), kReply);
    EXPECT_FALSE(application->interrupted());

    ASSERT_EQ(requests_to("/v1/audio/transcriptions").size(), 1u);
    const auto chats = requests_to("/v1/chat/completions");
    ASSERT_EQ(chats.size(), 1u);
    const nlohmann::json sent = nlohmann::json::parse(chats[0].body);
    EXPECT_EQ(sent["messages"][1]["content"], selected);
    EXPECT_EQ(sent["messages"][0]["content"],
              std::string("Apply the instruction.\n\nUser instruction: ") + kTranscript);
    ASSERT_TRUE(pump_until([&] { return !engine->is_busy(); }));
  }

  void run_text_prompt_held_for(runtime::Duration held) {
    const state::Prompt p = prompt(InputMode::Text, HotkeyCombo{kKeyT, kCtrlOpt});
    register_prompt(p);
    const std::string selected = select_in(*application);

    press_hotkey(kXKeyT);
    pump_for(held);
    release_hotkey(kXKeyT);
    EXPECT_EQ(application->wait_for_reply(), kReply);
    EXPECT_FALSE(application->interrupted());
    ASSERT_TRUE(pump_until([&] { return !engine->is_busy(); }));

    const auto chats = requests_to("/v1/chat/completions");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(chats[0].body)["messages"][1]["content"], selected);
    EXPECT_EQ(history.entries().size(), 1u);
  }

  testing::LoopbackServer vendor;
  std::unique_ptr<runtime::Runtime> rt = runtime::Runtime::create(2, 2);
  std::unique_ptr<os::Os> desktop = os::x11::create({display(), "unix:/nonexistent/pulse", 2s});
  std::shared_ptr<platform::MacPlatform> platform =
      std::make_shared<platform::MacPlatform>(*rt, *desktop, [] { return 100; });
  workflow::fakes::CallLog log;
  std::shared_ptr<workflow::fakes::FakeHost> host =
      std::make_shared<workflow::fakes::FakeHost>(log);
  workflow::fakes::FakeHistory history{log};
  std::shared_ptr<workflow::WorkflowEngine> engine;
  TestKeyboard keys{display()};
  std::unique_ptr<Application> application = open_application(GetParam());

 private:
  std::optional<shell::App> app_;
};

TEST_P(HeldHotkeyCapture, ATextVoiceHoldAppliesTheSpokenInstructionToTheSelectionAtThePress) {
  hold_voice_prompt(InputMode::TextVoice);
}

// A smartVoice prompt records first and then looks for a selection, still while held.
TEST_P(HeldHotkeyCapture, ASmartVoiceHoldAppliesTheSpokenInstructionToTheSelectionAtThePress) {
  hold_voice_prompt(InputMode::SmartVoice);
}

// Held past the repeat delay and the wait for the hotkey's release: one run, whose reply
// replaces the selection once the keys are up. By 3 s the paste's own wait for the keys has
// about run out; by 5 s only waiting for the keys themselves keeps the paste out of the
// hotkey's grab.
TEST_P(HeldHotkeyCapture, ATextPromptHeldForThreeSecondsRunsOnceAndReplacesTheSelection) {
  run_text_prompt_held_for(3s);
}

TEST_P(HeldHotkeyCapture, ATextPromptHeldForFiveSecondsRunsOnceAndReplacesTheSelection) {
  run_text_prompt_held_for(5s);
}

INSTANTIATE_TEST_SUITE_P(Applications, HeldHotkeyCapture,
                         ::testing::Values(Kind::kGtk, Kind::kBrowser, Kind::kTerminal,
                                           Kind::kTerminalUnderPointerRoot),
                         name_of);

// A text prompt's delivery and the user's clipboard around it.
class TextPromptDelivery : public HeldHotkeyCapture {
 protected:
  // Runs a text prompt on the application's selection from its hotkey, to its end.
  void run_text_prompt() {
    const state::Prompt p = prompt(InputMode::Text, HotkeyCombo{kKeyT, kCtrlOpt});
    register_prompt(p);
    select_in(*application);
    press_hotkey(kXKeyT);
    release_hotkey(kXKeyT);
    ASSERT_TRUE(pump_until([&] { return history.entries().size() == 1 && !engine->is_busy(); }))
        << ::testing::PrintToString(log.calls());
  }
  // What another client reads from the CLIPBOARD as `target`; absent when it gets nothing.
  static std::optional<std::string> clipboard(const std::string& target = "UTF8_STRING") {
    auto read = testing::run_command({"xclip", "-o", "-selection", "clipboard", "-t", target},
                                     on_display());
    if (read.status != 0) return std::nullopt;
    return read.out;
  }
};

// xterm takes no paste chord: the reply is not lost behind a "Done" but waits on the clipboard
// and as the selection, and shows in the result panel.
TEST_P(TextPromptDelivery, WhereNoPasteKeyTheReplyIsOnTheClipboardAndShown) {
  auto users = testing::xclip_own(display(), "the user's text");
  ASSERT_TRUE(pump_until([&] { return clipboard() == "the user's text"; }));
  run_text_prompt();
  EXPECT_EQ(log.count("show_result(Fix | " + std::string(kReply) + ")"), 1)
      << ::testing::PrintToString(log.calls());
  EXPECT_EQ(log.count(workflow::fakes::kDone), 0);
  EXPECT_EQ(clipboard(), kReply);
  EXPECT_EQ(primary(), kReply);
  EXPECT_EQ(static_cast<Terminal&>(*application).typed(), "") << "no key reached the command";
  EXPECT_FALSE(application->interrupted());
}

INSTANTIATE_TEST_SUITE_P(Xterm, TextPromptDelivery, ::testing::Values(Kind::kXterm), name_of);

class ClipboardAroundAPrompt : public TextPromptDelivery {};

// Another client's image on the clipboard is there again after a prompt that copied and
// pasted through it.
TEST_P(ClipboardAroundAPrompt, AnImageOnTheClipboardIsStillThereAfterATextPrompt) {
  std::string image = "\x89PNG\r\n\x1a\n";
  for (int i = 0; image.size() < 300 * 1024; ++i) image += static_cast<char>(i * 13 % 256);
  auto options = on_display();
  options.pipe_stdin = true;
  testing::ChildProcess owner(
      {"xclip", "-selection", "clipboard", "-i", "-quiet", "-t", "image/png"}, options);
  owner.write(image);
  owner.close_stdin();
  // Compared, never printed: the image is binary.
  const auto image_there = [&] { return clipboard("image/png") == image; };
  ASSERT_TRUE(pump_until(image_there));

  run_text_prompt();
  EXPECT_EQ(application->wait_for_reply(), kReply);
  EXPECT_TRUE(image_there());
  EXPECT_FALSE(clipboard().has_value()) << "no text where there was none";
}

INSTANTIATE_TEST_SUITE_P(GtkField, ClipboardAroundAPrompt, ::testing::Values(Kind::kGtk), name_of);

}  // namespace
}  // namespace tarnix
