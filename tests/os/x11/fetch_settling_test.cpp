#include "os/x11/fetch_settling.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnix::os::x11 {
namespace {

using namespace std::chrono_literals;
using Clock = FetchSettling::Clock;
using std::chrono::milliseconds;

// What happens after a keystroke at time 0: requests answered at given milliseconds, each for
// the whole text or not (its type list, a piece of an incremental transfer).
struct Answer {
  int at_ms;
  bool whole_text;
};

struct SettlingCase {
  std::string name;
  std::vector<Answer> answers;
  int ready_ms;  // when the next text may go in
};

TEST(FetchSettlingTest, TheNextTextWaitsUntilTheRequestsForTheCurrentOneHaveSettled) {
  const int quiet = static_cast<int>(FetchSettling::kQuiet.count());
  const SettlingCase cases[] = {
      {"nobody fetches: the bound", {}, 1000},
      {"only the type list: the bound", {{5, false}, {10, false}}, 1000},
      {"one fetch: a quiet spell after it", {{5, true}}, 5 + quiet},
      // A browser: the text at the key press and again, the type list over and over.
      {"a browser's burst",
       {{2, true}, {4, true}, {6, false}, {8, false}, {11, false}, {15, false}, {22, false}},
       22 + quiet},
      // Slower fetches, a longer quiet spell: twice the time to the last fetch, 60 to 400 ms.
      {"a loaded application", {{50, true}, {120, false}, {150, true}}, 150 + 300},
      {"a slow second fetch: the longest quiet", {{50, true}, {300, true}}, 300 + 400},
      {"an incremental transfer: quiet after its last piece",
       {{3, false}, {40, false}, {90, false}, {130, true}},
       130 + 260},
      {"requests that never stop: the bound",
       {{10, true},   {50, false},  {100, false}, {150, false}, {200, false}, {250, false},
        {300, false}, {350, false}, {400, false}, {450, false}, {500, false}, {550, false},
        {600, false}, {650, false}, {700, false}, {750, false}, {800, false}, {850, false},
        {900, false}, {950, false}, {990, false}},
       1000},
  };
  const Clock::time_point t0{};
  for (const SettlingCase& c : cases) {
    FetchSettling settling;
    settling.keystroke(t0);
    for (const Answer& a : c.answers) settling.answered(t0 + milliseconds(a.at_ms), a.whole_text);
    EXPECT_EQ(settling.ready_at(), t0 + milliseconds(c.ready_ms)) << c.name;
  }
}

// A paste that asks whether its text went in: once the application has fetched it, the same
// wait as for the next text; while it has not, the longer bound, and then the answer is no.
// An application that fetched it fewer times than the last time is waited for as long.
TEST(FetchSettlingTest, WhetherTheTextWentInIsKnownOnceFetchedOrAfterTheLongerBound) {
  struct Case {
    std::string name;
    std::vector<Answer> answers;
    int outcome_ms;
    bool fetched;
  };
  const int quiet = static_cast<int>(FetchSettling::kQuiet.count());
  const int unfetched = static_cast<int>(FetchSettling::kLongestUnfetched.count());
  const Case cases[] = {
      {"nobody fetches", {}, unfetched, false},
      {"only the type list", {{5, false}, {900, false}}, unfetched, false},
      {"one fetch", {{5, true}}, 5 + quiet, true},
      {"a first fetch after the first bound", {{2500, true}}, 1000, true},
      {"an incremental transfer not yet ended", {{3, false}, {40, false}}, unfetched, false},
  };
  const Clock::time_point t0{};
  for (const Case& c : cases) {
    FetchSettling settling;
    settling.keystroke(t0);
    EXPECT_FALSE(settling.fetched()) << c.name;
    for (const Answer& a : c.answers) settling.answered(t0 + milliseconds(a.at_ms), a.whole_text);
    EXPECT_EQ(settling.outcome_at(), t0 + milliseconds(c.outcome_ms)) << c.name;
    EXPECT_EQ(settling.fetched(), c.fetched) << c.name;
  }
  FetchSettling settling;
  settling.keystroke(t0);
  settling.answered(t0 + 3ms, true);
  settling.answered(t0 + 9ms, true);
  settling.replaced();  // learned: two fetches
  settling.keystroke(t0);
  settling.answered(t0 + 3ms, true);
  EXPECT_EQ(settling.outcome_at(), t0 + FetchSettling::kLongestUnfetched) << "one of two";
  EXPECT_TRUE(settling.fetched());
  settling.answered(t0 + 2500ms, true);
  EXPECT_EQ(settling.outcome_at(), t0 + FetchSettling::kLongest) << "the second one late";
  settling.replaced();
  EXPECT_FALSE(settling.fetched()) << "no keystroke";
  EXPECT_LE(settling.outcome_at(), t0);
  settling.keystroke(t0);
  settling.answered(t0 + 5ms, true);
  settling.replaced();
  EXPECT_FALSE(settling.fetched()) << "fetched before the next text went in";
}

TEST(FetchSettlingTest, WithoutAKeystrokeOrOnceReplacedNothingWaits) {
  const Clock::time_point t0 = Clock::time_point{} + 1h;
  FetchSettling settling;
  settling.answered(t0, true);  // another application reading the clipboard now and then
  EXPECT_LE(settling.ready_at(), t0);
  settling.keystroke(t0);
  EXPECT_EQ(settling.ready_at(), t0 + FetchSettling::kLongest);
  settling.replaced();
  EXPECT_LE(settling.ready_at(), t0);
}

TEST(FetchSettlingTest, TheBoundsCanBeShorter) {
  const Clock::time_point t0{};
  FetchSettling settling(300ms, 800ms);
  settling.keystroke(t0);
  EXPECT_EQ(settling.ready_at(), t0 + 300ms);
  EXPECT_EQ(settling.outcome_at(), t0 + 800ms);
  settling.answered(t0 + 280ms, true);
  EXPECT_EQ(settling.ready_at(), t0 + 300ms);
  EXPECT_EQ(settling.outcome_at(), t0 + 300ms);
}

// A fetch of the text before the keystroke says nothing about the paste.
TEST(FetchSettlingTest, EachKeystrokeWaitsForAFetchOfItsOwn) {
  const Clock::time_point t0{};
  FetchSettling settling;
  settling.keystroke(t0);
  settling.answered(t0 + 5ms, true);
  settling.keystroke(t0 + 100ms);
  EXPECT_EQ(settling.ready_at(), t0 + 1100ms);
}

// A browser fetches the text at the key press and again when it inserts it; on a loaded machine
// the second fetch can come after any quiet spell. Having seen two fetches, the next paste
// waits for both; an application that then fetches fewer costs one bound and is learned again.
TEST(FetchSettlingTest, EachPasteWaitsForAsManyFetchesAsTheLastOne) {
  struct Paste {
    std::vector<Answer> answers;
    int ready_ms;
  };
  const int quiet = static_cast<int>(FetchSettling::kQuiet.count());
  const Paste pastes[] = {
      {{{3, true}, {9, true}}, 9 + quiet},
      {{{3, true}}, 1000},  // the second fetch has not come yet, long after the first
      {{{3, true}, {9, true}}, 9 + quiet},
      {{{3, true}, {10, false}}, 1000},  // fetches once now
      {{{3, true}, {10, false}}, 10 + quiet},
      {{}, 1000},  // a keystroke nobody answered teaches nothing
      {{{3, true}}, 3 + quiet},
  };
  FetchSettling settling;
  Clock::time_point t0{};
  for (std::size_t i = 0; i < std::size(pastes); ++i, t0 += 10s) {
    settling.keystroke(t0);
    for (const Answer& a : pastes[i].answers) {
      settling.answered(t0 + milliseconds(a.at_ms), a.whole_text);
    }
    EXPECT_EQ(settling.ready_at(), t0 + milliseconds(pastes[i].ready_ms)) << "paste " << i + 1;
    settling.replaced();
  }
}

}  // namespace
}  // namespace tarnix::os::x11
