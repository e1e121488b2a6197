// Telling the keys this process posted from the user's, by what was posted, in order, on a
// clock of the test's own.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/x11/posted_keys.h"

namespace tarnix::os::x11 {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kCtrl = 37, kC = 54, kShift = 50;

// One step: a post noted, or a recorded event asked about, at a time in milliseconds.
struct Step {
  enum { Post, Recorded } what;
  unsigned key;
  bool down;
  int at_ms;
  bool ours = false;  // for Recorded: what take() must answer
};

struct PostedCase {
  std::string name;
  std::vector<Step> steps;
  friend void PrintTo(const PostedCase& c, std::ostream* os) { *os << c.name; }
};

class PostedKeysTable : public ::testing::TestWithParam<PostedCase> {};

TEST_P(PostedKeysTable, TellsOursFromTheUsers) {
  PostedKeys keys;
  const PostedKeys::Clock::time_point start{};
  int n = 0;
  for (const Step& s : GetParam().steps) {
    const auto at = start + std::chrono::milliseconds(s.at_ms);
    if (s.what == Step::Post) {
      keys.note(s.key, s.down, at);
    } else {
      EXPECT_EQ(keys.take(s.key, s.down, at), s.ours) << "step " << n;
    }
    ++n;
  }
}

constexpr auto P = Step::Post;
constexpr auto R = Step::Recorded;

INSTANTIATE_TEST_SUITE_P(
    Cases, PostedKeysTable,
    ::testing::Values(PostedCase{"AChordIsOursAndTheSameKeysLaterAreTheUsers",
                           {{P, kCtrl, true, 0},
                            {P, kC, true, 0},
                            {P, kC, false, 20},
                            {P, kCtrl, false, 20},
                            {R, kCtrl, true, 1, true},
                            {R, kC, true, 1, true},
                            {R, kC, false, 21, true},
                            {R, kCtrl, false, 21, true},
                            {R, kCtrl, true, 40},
                            {R, kCtrl, false, 60}}},
                      PostedCase{"AUserKeyBetweenOursIsTheUsers",
                           {{P, kCtrl, true, 0},
                            {P, kCtrl, false, 20},
                            {R, kShift, true, 5},
                            {R, kCtrl, true, 5, true},
                            {R, kShift, false, 10},
                            {R, kCtrl, false, 25, true}}},
                      PostedCase{"AUserPressOfTheKeyWeAreAboutToReleaseIsTheUsers",
                           {{P, kCtrl, false, 0}, {R, kCtrl, true, 5}, {R, kCtrl, false, 6, true}}},
                      // The server dropped our release of a key the user had let go meanwhile: the
                      // keys after it are still ours, and the user's next release is theirs.
                      PostedCase{"AnEventThatNeverCameIsSkipped",
                           {{P, kShift, false, 0},
                            {P, kC, true, 0},
                            {P, kC, false, 20},
                            {P, kShift, true, 20},
                            {R, kC, true, 2, true},
                            {R, kC, false, 22, true},
                            {R, kShift, true, 22, true},
                            {R, kShift, false, 300}}},
                      PostedCase{"AnOldEntryNoLongerEatsTheUsersKey",
                           {{P, kShift, false, 0}, {R, kShift, false, 1001}}},
                      PostedCase{"AnEntryWithinTheExpiryIsStillOurs",
                           {{P, kShift, false, 0}, {R, kShift, false, 1000, true}}}),
    [](const auto& info) { return info.param.name; });

TEST(PostedKeys, KeepsOnlyTheNewestEntries) {
  PostedKeys keys;
  const PostedKeys::Clock::time_point now{};
  keys.note(kShift, true, now);
  for (std::size_t i = 0; i < PostedKeys::kLimit; ++i) keys.note(kC, true, now);
  EXPECT_FALSE(keys.take(kShift, true, now));
  EXPECT_TRUE(keys.take(kC, true, now));
}

}  // namespace
}  // namespace tarnix::os::x11
