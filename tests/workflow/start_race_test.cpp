// Two starts arriving together on two worker threads: both pass the first busy test, and
// the test-and-set lets exactly one of them run.

#include <barrier>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "engine_rig.h"

namespace tarnix::workflow::fakes {
namespace {

using namespace std::chrono_literals;
using state::InputMode;
using state::OutputMode;

// Counts the starts that have ended, across threads.
class Ends {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  // Waits until `n` starts have ended; the real-time limit only makes a fault fail the test
  // instead of hanging it.
  void wait_for(int n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

struct RaceCase {
  std::string name;
  InputMode input;

  friend void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }
};

class StartRace : public ::testing::TestWithParam<RaceCase> {};

TEST_P(StartRace, ExactlyOneWorkflowRunsAndTheLoserActsAsIfBusy) {
  const state::Prompt prompt = make_prompt(GetParam().input, OutputMode::Paste);
  const bool voice = prompt.input_mode != InputMode::Text;
  const std::string refusal = status_call(StatusKind::Error, "Another workflow is running");

  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto runtime = runtime::Runtime::create(4, 2);
    EngineRig rig(*runtime);
    Ends ends;
    // Both starts wait inside their trust check for each other, so both have passed the first
    // busy test; the winner then waits in its capture until the loser has ended, so it cannot
    // finish and free the engine first.
    std::barrier both_checking(2);
    rig.platform->on_trust_check = [&] { both_checking.arrive_and_wait(); };
    rig.platform->on_capture = [&] { ends.wait_for(1, 2s); };
    auto start = [&]() -> Task<void> {
      if (voice) {
        co_await rig.engine.start_voice(prompt);
      } else {
        co_await rig.engine.run_text_prompt(prompt);
      }
      ends.add();
    };
    runtime->spawn(start());
    runtime->spawn(start());
    ends.wait_for(2, 60s);

    EXPECT_EQ(rig.log.count("is_accessibility_trusted"), 2);
    if (voice) {
      EXPECT_EQ(rig.log.count("start_recording"), 1);
      EXPECT_EQ(rig.log.count(status_call(StatusKind::Recording, "Fix")), 1);
      EXPECT_EQ(rig.log.count(refusal), 1) << "the loser says why nothing records";
      EXPECT_TRUE(rig.engine.is_busy()) << "the winner's recording runs on";
    } else {
      EXPECT_EQ(rig.log.count("save_clipboard"), 1);
      EXPECT_EQ(rig.log.count("capture_selection"), 1);
      EXPECT_EQ(rig.log.count(refusal), 1);
      EXPECT_EQ(rig.history.entries().size(), 1u);
      EXPECT_FALSE(rig.engine.is_busy());
    }
    EXPECT_EQ(rig.log.calls().size(), voice ? 7u : 13u) << "nothing else was called";
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StartRace,
                         ::testing::Values(RaceCase{"Text", InputMode::Text},
                                           RaceCase{"Voice", InputMode::Voice}),
                         case_name<RaceCase>);

}  // namespace
}  // namespace tarnix::workflow::fakes
