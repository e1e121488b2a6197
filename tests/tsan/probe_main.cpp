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

// Both threads write while the other one runs: the overlap does not depend on scheduling.
void race() {
  std::atomic<int> running{0};
  auto write = [&running] {
    running.fetch_add(1, std::memory_order_relaxed);
    while (running.load(std::memory_order_relaxed) < 2) {
    }
    for (int i = 0; i < 1000; ++i) shared_value = shared_value + 1;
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
