#pragma once

// An engine over fake ports that share one call log, and what the tests expect of it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_ports.h"
#include "runtime/runtime.h"
#include "workflow/engine.h"

namespace tarnix::workflow::fakes {

inline const std::string kAccessibilityLost =
    "Accessibility lost \u2014 re-add Tarnix in System Settings \u2192 Privacy \u2192 "
    "Accessibility";

// A recording of no particular sound: the fakes transcribe any bytes.
inline const Audio kAudio{1, 2, 3};

struct EngineRig {
  explicit EngineRig(runtime::Runtime& runtime)
      : ai(std::make_shared<FakeAi>(log, runtime)),
        platform(std::make_shared<FakePlatform>(log, runtime)),
        host(std::make_shared<FakeHost>(log)),
        history(log),
        engine(ai, platform, host, history.sink(), runtime) {}

  CallLog log;
  std::shared_ptr<FakeAi> ai;
  std::shared_ptr<FakePlatform> platform;
  std::shared_ptr<FakeHost> host;
  FakeHistory history;
  WorkflowEngine engine;
};

// On the virtual clock: a test drives time itself.
class EngineTest : public ::testing::Test {
 protected:
  // Runs the task and everything it waits for to the end.
  void run(Task<void> task) {
    runtime_->spawn(std::move(task));
    runtime_->run_until_idle();
  }

  std::unique_ptr<runtime::Runtime> runtime_ = runtime::Runtime::create_virtual();
  EngineRig rig{*runtime_};
  WorkflowEngine& engine = rig.engine;
};

// What make_prompt's prompt shows and sends.
inline const std::string kSystem = "Fix the grammar.";
inline const std::string kProcessing = status_call(StatusKind::Processing, "Fix");
inline const std::string kDone = status_call(StatusKind::Done, "Fix");

inline state::Prompt make_prompt(state::InputMode input, state::OutputMode output) {
  state::Prompt prompt;
  prompt.id = state::Uuid::random_v4();
  prompt.name = "Fix";
  prompt.system_prompt = kSystem;
  prompt.provider = state::Provider::Anthropic;
  prompt.model = "claude-x";
  prompt.input_mode = input;
  prompt.output_mode = output;
  return prompt;
}

// The members of a history entry that depend on the path; the rest come from the prompt.
struct ExpectedEntry {
  std::string input_text;
  std::string output_text;
  std::optional<std::string> error_message;
  std::string system_prompt;
  std::optional<std::string> voice_instruction;
};

inline void expect_entry(const state::HistoryEntry& entry, const state::Prompt& prompt,
                         const ExpectedEntry& expected) {
  EXPECT_EQ(entry.prompt_id, prompt.id);
  EXPECT_EQ(entry.input_text, expected.input_text);
  EXPECT_EQ(entry.output_text, expected.output_text);
  EXPECT_EQ(entry.provider, prompt.provider);
  EXPECT_EQ(entry.model, prompt.model);
  EXPECT_EQ(entry.is_error, expected.error_message.has_value());
  EXPECT_EQ(entry.error_message, expected.error_message);
  EXPECT_EQ(entry.input_mode, prompt.input_mode);
  EXPECT_EQ(entry.output_mode, prompt.output_mode);
  EXPECT_EQ(entry.system_prompt, expected.system_prompt);
  EXPECT_EQ(entry.voice_instruction, expected.voice_instruction);
}

// Lets a test table name its rows.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

}  // namespace tarnix::workflow::fakes
