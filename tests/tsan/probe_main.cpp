// Faults the thread sanitizer must report in the tsan build, one per argument: "race" (two
// threads write one int without a lock) and "inversion" (two locks taken in both orders).
// A lock taken twice by one thread blocks inside the lock before the sanitizer looks, so
// the tests' watchdogs turn that one into a failure instead.

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

int shared_value = 0;
std::mutex first, second;

// Each thread writes once, between two meetings with the other: both writes come after both
// threads arrived, and neither thread ends (and lets its history go) before both wrote, so
// the second write always finds the first one's record, however the threads are scheduled.
// The meetings use relaxed atomics, which order nothing for the sanitizer.
void race() {
  std::atomic<int> arrived{0};
  std::atomic<int> written{0};
  auto meet = [](std::atomic<int>& count) {
    count.fetch_add(1, std::memory_order_relaxed);
    while (count.load(std::memory_order_relaxed) < 2) std::this_thread::yield();
  };
  auto write = [&] {
    meet(arrived);
    shared_value = shared_value + 1;
    meet(written);
  };
  std::thread other(write);
  write();
  other.join();
}

void inversion() {
  {
    std::lock_guard a(first);
    std::lock_guard b(second);
  }
  std::thread other([] {
    std::lock_guard b(second);
    std::lock_guard a(first);
  });
  other.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (std::strcmp(argv[1], "race") == 0) race();
  if (std::strcmp(argv[1], "inversion") == 0) inversion();
  return 0;
}
