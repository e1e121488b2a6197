// Voice runs over the real platform on the simulated desktop, on virtual time: the user's
// clipboard comes back however a run ends, and the selection a start captures is the one the
// finish works on, also when the finish arrives while the capture is still under way.

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_rig.h"
#include "os/sim/sim_desktop.h"
#include "platform/mac_platform.h"

namespace tarnix::workflow::fakes {
namespace {

using namespace std::chrono_literals;
using state::InputMode;
using state::OutputMode;

const std::string kUserClipboard = "the user's own text";
constexpr os::DeviceId kSpeakers = 7;

// The engine over MacPlatform on a desktop whose front application shows "hello brave world"
// with "brave" selected, while the user's text is on the clipboard.
class VoiceOnDesktop : public ::testing::Test {
 protected:
  VoiceOnDesktop() {
    desktop.set_front_text("hello brave world");
    desktop.select(6, 11);
    desktop.set_pasteboard(kUserClipboard);
    desktop.add_output_device(kSpeakers, 0.8f);
    desktop.set_default_output_device(kSpeakers);
  }

  void start(const state::Prompt& prompt) { runtime_->spawn(engine.start_voice(prompt)); }
  void finish(const state::Prompt& prompt, Audio audio = kAudio) {
    runtime_->spawn(
        engine.finish_voice(prompt, std::move(audio), "audio/webm", engine.recording_seconds()));
  }
  // Records the prompt for `held` and finishes it.
  void record(const state::Prompt& prompt, runtime::Duration held) {
    start(prompt);
    runtime_->run_for(held);
    finish(prompt);
    runtime_->run_until_idle();
  }

  void expect_idle_with_the_users_clipboard() {
    EXPECT_EQ(desktop.pasteboard(), kUserClipboard);
    platform->settle_volume();  // the volume is set on a thread of its own
    EXPECT_EQ(desktop.volume_of(kSpeakers), 0.8f);
    EXPECT_FALSE(engine.is_busy());
  }

  std::unique_ptr<runtime::Runtime> runtime_ = runtime::Runtime::create_virtual();
  os::sim::SimDesktop desktop{[this] { return runtime_->now(); }};
  CallLog log;
  std::shared_ptr<FakeAi> ai = std::make_shared<FakeAi>(log, *runtime_);
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>(log);
  FakeHistory history{log};
  std::shared_ptr<platform::MacPlatform> platform =
      std::make_shared<platform::MacPlatform>(*runtime_, desktop, [] { return 50; });
  WorkflowEngine engine{ai, platform, host, history.sink(), *runtime_};
};

// A hold-to-record key is still down when a smartVoice start captures, so the capture waits
// for it (at most about 1.5 s); its release also ends the recording.
class HeldKeyRelease : public VoiceOnDesktop,
                       public ::testing::WithParamInterface<runtime::Duration> {};

TEST_P(HeldKeyRelease, TheFinishUsesTheSelectionAndPutsBackTheUsersClipboard) {
  const state::Prompt prompt = make_prompt(InputMode::SmartVoice, OutputMode::Paste);
  desktop.hold_modifiers(os::flag::kCommand | os::flag::kOption);
  start(prompt);
  runtime_->run_for(GetParam());
  desktop.hold_modifiers(0);
  finish(prompt);
  runtime_->run_until_idle();

  EXPECT_EQ(log.count("complete(" + kSystem + "\n\nUser instruction: the transcript | brave | " +
                      "anthropic | claude-x)"),
            1);
  ASSERT_EQ(history.entries().size(), 1u);
  EXPECT_EQ(history.entries()[0].input_text, "brave");
  EXPECT_EQ(desktop.front_text(), "hello the reply world");
  expect_idle_with_the_users_clipboard();
  EXPECT_EQ(engine.pending_text(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(ReleasedAfter, HeldKeyRelease,
                         ::testing::Values(700ms, 1000ms, 1400ms, 2500ms),
                         [](const ::testing::TestParamInfo<runtime::Duration>& info) {
                           return std::to_string(info.param / 1ms) + "ms";
                         });

TEST_F(VoiceOnDesktop, ACancelDuringTheCaptureWaitsForItAndPutsBackTheClipboard) {
  desktop.hold_modifiers(os::flag::kOption);
  start(make_prompt(InputMode::SmartVoice, OutputMode::Paste));
  runtime_->run_for(700ms);
  desktop.hold_modifiers(0);
  runtime_->spawn(engine.cancel_voice());
  runtime_->run_until_idle();

  EXPECT_EQ(log.count("reset_overlay"), 1);
  EXPECT_TRUE(history.entries().empty());
  EXPECT_EQ(desktop.front_text(), "hello brave world");
  expect_idle_with_the_users_clipboard();
}

// Every way a voice run ends, for every input mode: afterwards the clipboard holds the user's
// text, and no save is left behind that a later run could write back over a newer text.
enum class End { Success, NoAudio, Short, RecorderRefuses, Cancel };

struct EndCase {
  InputMode input;
  End end;
};

std::string end_case_name(const ::testing::TestParamInfo<EndCase>& info) {
  constexpr const char* kInputs[] = {"Text", "Voice", "TextVoice", "SmartVoice"};
  constexpr const char* kEnds[] = {"Success", "NoAudio", "Short", "RecorderRefuses", "Cancel"};
  return std::string(kInputs[static_cast<int>(info.param.input)]) +
         kEnds[static_cast<int>(info.param.end)];
}

class VoiceRunEnd : public VoiceOnDesktop, public ::testing::WithParamInterface<EndCase> {};

TEST_P(VoiceRunEnd, LeavesTheUsersClipboardAndNoSaveBehind) {
  const EndCase& c = GetParam();
  const state::Prompt prompt = make_prompt(c.input, OutputMode::Paste);
  host->recorder_starts = c.end != End::RecorderRefuses;
  start(prompt);
  runtime_->run_until_idle();  // the start, with any capture, is over
  switch (c.end) {
    case End::Success:
      runtime_->run_for(1s);
      finish(prompt);
      break;
    case End::NoAudio:
      finish(prompt, {});
      break;
    case End::Short:
      ASSERT_LT(engine.recording_seconds(), 0.5);
      finish(prompt);
      break;
    case End::RecorderRefuses:
      break;
    case End::Cancel:
      runtime_->spawn(engine.cancel_voice());
      break;
  }
  runtime_->run_until_idle();
  expect_idle_with_the_users_clipboard();
  EXPECT_EQ(history.entries().size(), c.end == End::Success ? 1u : 0u);

  // The user copies something else; a voice prompt sent as text then runs to its end.
  desktop.set_pasteboard("copied later");
  host->recorder_starts = true;
  record(make_prompt(InputMode::Text, OutputMode::Paste), 1s);
  EXPECT_EQ(desktop.pasteboard(), "copied later");
}

std::vector<EndCase> every_end_of_every_mode() {
  std::vector<EndCase> cases;
  for (InputMode input :
       {InputMode::Text, InputMode::Voice, InputMode::TextVoice, InputMode::SmartVoice}) {
    for (End end : {End::Success, End::NoAudio, End::Short, End::RecorderRefuses, End::Cancel}) {
      cases.push_back({input, end});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Paths, VoiceRunEnd, ::testing::ValuesIn(every_end_of_every_mode()),
                         end_case_name);

}  // namespace
}  // namespace tarnix::workflow::fakes
