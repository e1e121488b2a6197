#include "lib/cached_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "runtime/runtime.h"

namespace tarnix::lib {
namespace {

using namespace std::chrono_literals;

// A question whose every asking waits until the test lets it answer.
class HeldQuestion {
 public:
  bool ask() {
    std::unique_lock lock(mutex_);
    ++asked_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_ || released_ > answered_; });
    ++answered_;
    changed_.notify_all();
    return answer_;
  }
  // Lets the asking on its way answer `answer`.
  void release(bool answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
    ++released_;
    changed_.notify_all();
  }
  // Every asking from now on answers at once.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait_until_asked(int times) { return wait_until_asked_within(times, 10s); }
  bool wait_until_asked_within(int times, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return asked_ >= times; });
  }
  bool wait_until_answered(int times) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return answered_ >= times; });
  }
  int asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int asked_ = 0, answered_ = 0, released_ = 0;
  bool answer_ = false, open_ = false;
};

// Looks until one answers `wanted`, for up to ten seconds.
bool comes_to(const CachedProbe& probe, bool wanted) {
  for (auto until = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
    if (probe.look() == wanted) return true;
  }
  return false;
}

class CachedProbeTest : public ::testing::Test {
 protected:
  ~CachedProbeTest() override {
    question_.open();  // nothing stays stuck on the pool
    rt_->shutdown(10s);
  }
  HeldQuestion question_;
  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create(1, 2);
};

TEST_F(CachedProbeTest, LooksAnswerAtOnceWhileTheAskingHangsAndAskOneAtATime) {
  CachedProbe probe(*rt_, [this] { return question_.ask(); });
  ASSERT_TRUE(question_.wait_until_asked(1)) << "the first asking starts at once";
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(probe.look()) << "nothing known yet";
  EXPECT_EQ(question_.asked(), 1) << "no second asking while one is on its way";

  question_.release(true);
  EXPECT_TRUE(comes_to(probe, true));
  ASSERT_TRUE(question_.wait_until_asked(2)) << "the look that saw it asked again";
}

TEST_F(CachedProbeTest, AChangeShowsAtTheLookAfterTheOneThatAsked) {
  CachedProbe probe(*rt_, [this] { return question_.ask(); });
  question_.release(true);
  ASSERT_TRUE(comes_to(probe, true));
  // The look that saw true started an asking; the answer changes before it answers.
  ASSERT_TRUE(question_.wait_until_asked(2));
  question_.release(false);
  ASSERT_TRUE(question_.wait_until_answered(2));
  EXPECT_TRUE(comes_to(probe, false));
}

// On virtual time: the delay passes only when the test lets it.
TEST(CachedProbeDelay, TheFirstAskingWaitsForItsDelayOrTheFirstLook) {
  HeldQuestion question;
  question.open();
  auto rt = runtime::Runtime::create_virtual(2);
  {
    CachedProbe probe(
        *rt, [&] { return question.ask(); }, 1500ms);
    rt->run_for(1400ms);
    EXPECT_FALSE(question.wait_until_asked_within(1, 200ms)) << "asked before its time";
    rt->run_for(200ms);
    EXPECT_TRUE(question.wait_until_asked(1)) << "the delay passed";
  }
  {
    CachedProbe probe(
        *rt, [&] { return question.ask(); }, 1h);
    EXPECT_FALSE(probe.look());
    rt->run_for(1ms);
    EXPECT_TRUE(question.wait_until_asked(2)) << "a look does not wait for the delay";
  }
  rt->shutdown(10s);
}

}  // namespace
}  // namespace tarnix::lib
