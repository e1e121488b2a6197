/*
 * Tests the gate that holds coroutines until it is opened. Under a virtual clock, waiters parked
 * before the open resume at the moment it opens, and a wait that starts afterwards passes without
 * delay. On a real multi-threaded runtime, an open from a plain thread must resume fifty waiters
 * spread over the workers.
 */
#include "runtime/gate.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tarnix::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Gate, WaitersResumeWhenItOpensAndLaterWaitsPassAtOnce) {
  auto rt = Runtime::create_virtual();
  const auto start = rt->now();
  Gate gate;
  std::vector<std::string> log;
  auto waiter = [&](std::string name) -> Task<void> {
    co_await gate.wait();
    log.push_back(name + "@" + std::to_string((rt->now() - start) / 1ms));
  };
  auto opener = [&]() -> Task<void> {
    co_await rt->sleep(700ms);
    gate.open();
  };
  rt->spawn(waiter("first"));
  rt->spawn(waiter("second"));
  rt->spawn(opener());
  // 699ms is one short of the opener's 700ms sleep, so no waiter has resumed yet and the gate is
  // still closed.
  rt->run_for(699ms);
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(gate.is_open());

  rt->run_until_idle();
  EXPECT_TRUE(gate.is_open());
  // The gate is already open, so this waiter finishes in the same idle run without the clock
  // moving and also logs @700.
  rt->spawn(waiter("late"));
  rt->run_until_idle();
  EXPECT_EQ(log, (std::vector<std::string>{"first@700", "second@700", "late@700"}));
}

TEST(Gate, OpensFromAnotherThreadForWaitersOnWorkerThreads) {
  auto rt = Runtime::create(4, 1);
  Gate gate;
  std::atomic<int> waiting{0};
  std::atomic<int> resumed{0};
  constexpr int kWaiters = 50;
  auto waiter = [&]() -> Task<void> {
    ++waiting;
    co_await gate.wait();
    ++resumed;
  };
  for (int i = 0; i < kWaiters; ++i) rt->spawn(waiter());
  // Real-time limits only make a lost waiter fail the test instead of hanging it.
  for (int i = 0; i < 500 && waiting < kWaiters; ++i) std::this_thread::sleep_for(1ms);
  // Opened only once every waiter has counted itself, just before its wait, and from a thread that
  // is not one of the runtime's workers.
  std::thread opener([&] { gate.open(); });
  opener.join();
  for (int i = 0; i < 500 && resumed < kWaiters; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(resumed, kWaiters);
}

}  // namespace
}  // namespace tarnix::runtime
