/*
 * Tests the task runtime in two modes. The virtual runtime from create_virtual keeps its own
 * clock: run_until_idle and run_for move it to due timers in deadline order, and it holds still
 * while a blocking call or external operation is under way. The real runtime from create runs
 * tasks on workers and blocking calls on a pool. Its shutdown cancels external operations,
 * destroys suspended frames without resuming them, and waits for a running blocking call only as
 * long as it is allowed.
 */
#include "runtime/runtime.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "watchdog.h"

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
  // The test expects run_until_idle to report 3, one for each sleeper; the two 130ms timers fire
  // in spawn order, then the clock jumps straight to 10s.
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
  // 3500ms covers the timers due at 1s, 2s and 3s but not the one at 4s, so ticks is 3 and the
  // clock stops at exactly 3500ms, not at the next deadline.
  rt->run_for(3500ms);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(rt->now() - start, 3500ms);
  // The seven remaining ticks fire at 4s through 10s, and the clock ends on the last deadline.
  rt->run_until_idle();
  EXPECT_EQ(ticks, 10);
  EXPECT_EQ(rt->now() - start, 10s);
}

TEST(VirtualRuntime, WaitsForBlockingCallsBeforeMovingTime) {
  auto rt = Runtime::create_virtual();
  const auto start = rt->now();
  std::vector<std::string> log;
  auto caller = [&]() -> Task<void> {
    // The callable's return value comes back through co_await; its 20ms real sleep leaves the
    // virtual clock at 0, so the result logs @0, before the 5ms timer.
    int v = co_await rt->run_blocking([] {
      std::this_thread::sleep_for(20ms);  // a real blocking call, not a delay under test
      return 42;
    });
    log.push_back("blocking " + std::to_string(v) + "@" +
                  std::to_string((rt->now() - start) / 1ms));
    // The void form of run_blocking also finishes before time moves, so "void" is logged ahead of
    // the timer.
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
    // The pool thread's id is compared with the worker's; off_worker needs only one of the eight
    // tasks to see a different thread.
    auto pool = co_await rt->run_blocking([] { return std::this_thread::get_id(); });
    if (pool != worker) off_worker = true;
    co_await rt->sleep(1ms);
    ++done;
  };
  for (int i = 0; i < 8; ++i) rt->spawn(task());
  // Up to 500 polls of 10ms, about five seconds, so a stuck task fails the test instead of hanging
  // it.
  for (int i = 0; i < 500 && done < 8; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(done, 8);
  EXPECT_TRUE(off_worker);
}

TEST(VirtualRuntime, TimeStandsStillWhileAnExternalOperationIsInFlight) {
  auto rt = Runtime::create_virtual();
  const auto start = rt->now();
  std::vector<std::string> log;
  std::thread finisher;
  auto caller = [&]() -> Task<void> {
    // begin receives the completion callback and returns a Cancel, empty here; done is called
    // later from another thread, after 20ms of real time.
    auto begin = [&](Runtime::Done<int> done) -> Runtime::Cancel {
      finisher = std::thread([done] {
        std::this_thread::sleep_for(20ms);  // real work elsewhere, not a delay under test
        done(7);
      });
      return {};
    };
    const int v = co_await rt->run_external<int>(begin);
    log.push_back("external " + std::to_string(v) + "@" +
                  std::to_string((rt->now() - start) / 1ms));
  };
  auto sleeper = [&]() -> Task<void> {
    co_await rt->sleep(5ms);
    log.push_back("timer@" + std::to_string((rt->now() - start) / 1ms));
  };
  rt->spawn(caller());
  rt->spawn(sleeper());
  rt->run_until_idle();
  // Joined after run_until_idle: the finisher has called done by then, but the thread may not have
  // exited.
  finisher.join();
  // The external result arrives at virtual 0ms, ahead of the 5ms timer, because time is held while
  // the operation is in flight.
  EXPECT_EQ(log, (std::vector<std::string>{"external 7@0", "timer@5"}));
}

// A chain of tasks on real workers: each link spawns the next, then waits on an external
// operation that ends inside its own start, on a blocking call and on a timer.
class SpawnChain {
 public:
  explicit SpawnChain(Runtime& rt) : rt_(rt) {}

  // Each link first spawns the next shallower one, so depth 3 starts links 3, 2 and 1. It then
  // awaits an external operation completed inside its own begin, a blocking call and a 1ms sleep,
  // and counts itself finished only if both echoed values equal its depth.
  Task<void> link(int depth) {
    // inside_spawn is true only on a thread that is inside spawn_link's spawn call, so seeing it
    // here means spawn ran the new task's body inline on the spawning thread.
    if (inside_spawn) started_inside_spawn_ = true;
    if (depth > 1) spawn_link(depth - 1);
    const int echoed = co_await rt_.run_external<int>([depth](Runtime::Done<int> done) {
      done(depth);
      return Runtime::Cancel{};
    });
    const int blocked = co_await rt_.run_blocking([depth] { return depth; });
    co_await rt_.sleep(1ms);
    if (echoed == depth && blocked == depth) finish();
  }

  // From the calling thread.
  void spawn_link(int depth) {
    // The thread_local flag brackets the spawn call, so a link run inline by spawn on this thread
    // would see it.
    inside_spawn = true;
    rt_.spawn(link(depth));
    inside_spawn = false;
  }
  // From whichever thread runs this task: a worker.
  Task<void> from_a_worker(int depth) {
    // Runs on whichever worker resumes this task, so the chain starts from a worker thread rather
    // than from the test thread.
    spawn_link(depth);
    co_return;
  }

  bool wait_for(int links, std::chrono::seconds limit) {
    std::unique_lock hold(lock_);
    // Waits until exactly `links` links have finished, or until the limit passes, in which case it
    // returns false.
    return changed_.wait_for(hold, limit, [&] { return finished_ == links; });
  }
  bool started_inside_spawn() const { return started_inside_spawn_; }

 private:
  void finish() {
    // finished_ changes under the lock that wait_for's predicate reads, and every waiter is woken
    // to recheck it.
    std::lock_guard hold(lock_);
    ++finished_;
    changed_.notify_all();
  }

  // Set on a thread while it is inside a spawn call of the chain.
  static inline thread_local bool inside_spawn = false;

  Runtime& rt_;
  std::mutex lock_;
  std::condition_variable changed_;
  int finished_ = 0;
  // Atomic because links running on different workers may set it.
  std::atomic<bool> started_inside_spawn_{false};
};

TEST(RealRuntime, TasksSpawnedFromTheMainThreadAndFromAWorkerSpawnChainsThatAllFinish) {
  const tarnix::testing::Watchdog dog(60s, "the spawn chains");
  auto rt = Runtime::create(2, 2);
  SpawnChain chain(*rt);
  constexpr int kDepth = 3;
  // Two chains of depth 3, one started from the test thread and one from a worker, make 2 * 3 = 6
  // finished links.
  chain.spawn_link(kDepth);
  rt->spawn(chain.from_a_worker(kDepth));
  EXPECT_TRUE(chain.wait_for(2 * kDepth, 30s));
  EXPECT_FALSE(chain.started_inside_spawn());
  EXPECT_TRUE(rt->shutdown(10s));
}

// Something a task's frame owns: tells when the frame is destroyed.
struct FrameGuard {
  // Points to a flag the test owns; the destructor sets it, so it turns true when the frame
  // holding the guard is destroyed.
  std::atomic<bool>* destroyed;
  ~FrameGuard() { *destroyed = true; }
};

TEST(RealRuntime, ShutdownCancelsOperationsAndDropsSuspendedTasksWithoutResumingThem) {
  auto rt = Runtime::create(2, 2);
  std::atomic<int> suspended{0}, resumed{0};
  std::atomic<bool> cancelled{false}, timer_frame_gone{false};
  std::thread canceller;
  auto on_operation = [&]() -> Task<void> {
    // begin counts the task as suspended and returns a Cancel that records the cancellation and
    // completes the operation with -1 from a new thread.
    auto begin = [&](Runtime::Done<int> done) -> Runtime::Cancel {
      ++suspended;
      return [&, done] {
        cancelled = true;
        canceller = std::thread([done] { done(-1); });
      };
    };
    co_await rt->run_external<int>(begin);
    ++resumed;
  };
  auto on_timer = [&]() -> Task<void> {
    FrameGuard guard{&timer_frame_gone};
    ++suspended;
    co_await rt->sleep(1h);
    ++resumed;
  };
  rt->spawn(on_operation());
  rt->spawn(on_timer());
  // Up to 6000 polls of 10ms, about a minute, for both tasks to reach the point where they
  // suspend.
  for (int i = 0; i < 6000 && suspended < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(suspended, 2);

  EXPECT_TRUE(rt->shutdown(10s));
  canceller.join();
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(timer_frame_gone);
  // Neither the -1 completion that follows the cancel nor the one-hour timer resumes its task.
  EXPECT_EQ(resumed, 0);
  rt->spawn(on_timer());  // refused: nothing starts once the runtime has stopped
  // suspended stays at 2 because the refused task's body never runs.
  EXPECT_EQ(suspended, 2);
}

TEST(RealRuntime, ShutdownWaitsForABlockingCallOnlyAsLongAsItIsAllowedTo) {
  auto rt = Runtime::create(1, 1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  std::atomic<bool> resumed{false};
  auto caller = [&]() -> Task<void> {
    co_await rt->run_blocking([&] {
      entered.set_value();
      released.wait();
    });
    resumed = true;
  };
  rt->spawn(caller());
  // Blocks until the call has started, so the first shutdown is sure to find it running.
  entered.get_future().wait();
  EXPECT_FALSE(rt->shutdown(20ms));  // the call is still running
  release.set_value();
  // Once released, the call returns, and a second shutdown with a wide limit reports success.
  EXPECT_TRUE(rt->shutdown(10s));
  EXPECT_FALSE(resumed);  // it ended after the runtime had stopped
}

}  // namespace
}  // namespace tarnix::runtime
