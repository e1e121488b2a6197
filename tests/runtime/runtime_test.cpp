#include "runtime/runtime.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tarnix::runtime {
namespace {

using namespace std::chrono_literals;

TEST(VirtualRuntime, SleepsJumpToTheNextDeadlineInOrder) {
  auto rt = Runtime::create_virtual();
  const auto start = rt->now();
  std::vector<std::string> log;
  auto sleeper = [&](std::string name, Duration d) -> Task<void> {
    co_await rt->sleep(d);
    log.push_back(name + "@" + std::to_string((rt->now() - start) / 1ms));
  };
  rt->spawn(sleeper("slow", 10s));
  rt->spawn(sleeper("fast", 130ms));
  rt->spawn(sleeper("same", 130ms));
  EXPECT_EQ(rt->run_until_idle(), 3u);
  EXPECT_EQ(log, (std::vector<std::string>{"fast@130", "same@130", "slow@10000"}));
}

TEST(VirtualRuntime, RunForFiresOnlyDueTimersAndAdvancesTheClock) {
  auto rt = Runtime::create_virtual();
  const auto start = rt->now();
  int ticks = 0;
  auto ticker = [&]() -> Task<void> {
    for (int i = 0; i < 10; ++i) {
      co_await rt->sleep(1s);
      ++ticks;
    }
  };
  rt->spawn(ticker());
  rt->run_for(3500ms);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(rt->now() - start, 3500ms);
  rt->run_until_idle();
  EXPECT_EQ(ticks, 10);
  EXPECT_EQ(rt->now() - start, 10s);
}

TEST(VirtualRuntime, WaitsForBlockingCallsBeforeMovingTime) {
  auto rt = Runtime::create_virtual();
  const auto start = rt->now();
  std::vector<std::string> log;
  auto caller = [&]() -> Task<void> {
    int v = co_await rt->run_blocking([] {
      std::this_thread::sleep_for(20ms);  // a real blocking call, not a delay under test
      return 42;
    });
    log.push_back("blocking " + std::to_string(v) + "@" +
                  std::to_string((rt->now() - start) / 1ms));
    co_await rt->run_blocking([&] { log.push_back("void"); });
  };
  auto sleeper = [&]() -> Task<void> {
    co_await rt->sleep(5ms);
    log.push_back("timer@" + std::to_string((rt->now() - start) / 1ms));
  };
  rt->spawn(caller());
  rt->spawn(sleeper());
  rt->run_until_idle();
  EXPECT_EQ(log, (std::vector<std::string>{"blocking 42@0", "void", "timer@5"}));
}

TEST(RealRuntime, RunsTasksOnWorkersAndBlockingCallsOnThePool) {
  auto rt = Runtime::create(2, 2);
  std::atomic<int> done{0};
  std::atomic<bool> off_worker{false};
  auto task = [&]() -> Task<void> {
    auto worker = std::this_thread::get_id();
    auto pool = co_await rt->run_blocking([] { return std::this_thread::get_id(); });
    if (pool != worker) off_worker = true;
    co_await rt->sleep(1ms);
    ++done;
  };
  for (int i = 0; i < 8; ++i) rt->spawn(task());
  for (int i = 0; i < 500 && done < 8; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(done, 8);
  EXPECT_TRUE(off_worker);
}

}  // namespace
}  // namespace tarnix::runtime
