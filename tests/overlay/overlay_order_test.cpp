// Changes from a worker thread and then from the main thread: whatever order their payloads
// reach the main thread in, every window ends each round with the latest state.

#include <atomic>
#include <thread>

#include "overlay_fixture.h"
#include "repetitions.h"

namespace tarnix::overlay {
namespace {

using workflow::Status;
using workflow::StatusKind;

class OverlayFromEveryThread : public OverlayFixture {
 protected:
  OverlayFromEveryThread() {
    backend().set_monitors({monitor(0, 0, 1920, 1080), monitor(1920, 0, 1280, 1024)});
    sync();
    take_updates();
  }

  // Some of these wait for the main thread (the monitors, the pointer), some do not.
  void worker_change(int round) {
    const std::string name = "worker " + std::to_string(round);
    switch (round % 4) {
      case 0:
        overlay().set_pill(Status{StatusKind::Processing, name});
        break;
      case 1:
        overlay().show_result(name, "text");
        break;
      case 2:
        overlay().hide_pill();
        break;
      default:
        overlay().pin_result();
        break;
    }
  }

  void main_change(int round) {
    const std::string name = "main " + std::to_string(round);
    switch (round % 5) {
      case 0:
        overlay().set_pill(Status{StatusKind::Recording, name});
        break;
      case 1:
        overlay().clear_result();
        break;
      case 2:
        overlay().show_result(name, "main text");
        break;
      case 3:
        overlay().show_test_pill();
        break;
      default:
        overlay().set_pill(Status{StatusKind::Error, name});
        break;
    }
  }

  // The windows whose last payload of the round is not the one the state now gives.
  int stale_windows() {
    backend().run_main_tasks();
    const OverlayState now = overlay().state();
    const state::AppSettings settings = settings_snapshot(app());
    const std::string active = overlay().active_label();
    int stale = 0;
    for (const OverlayWindow& w : overlay().windows()) {
      std::string last;
      for (const auto& e : backend().delivered_events())
        if (e.event == kOverlayUpdateEvent && e.label == w.label) last = e.payload_text;
      if (last != overlay_payload(now.pill, now.result, settings, w.label == active)) ++stale;
    }
    backend().clear_delivered_events();
    return stale;
  }
};

TEST_F(OverlayFromEveryThread, EveryWindowEndsEachRoundWithTheLatestState) {
  // A round's order depends on how the threads meet; a sanitizer sees a bad access in fewer.
  constexpr int kRounds = testing::repetitions(1000, 200);
  int stale = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<bool> worker_done{false};
    std::thread worker([&] {
      worker_change(round);
      worker_done = true;
    });
    // The main thread serves the worker's calls until it is done, then makes its own change
    // while the worker's payloads may still wait to be handed over.
    while (!worker_done) {
      backend().run_main_tasks();
      std::this_thread::yield();
    }
    main_change(round);
    worker.join();
    stale += stale_windows();
  }
  EXPECT_EQ(stale, 0) << "windows left with an older state, in " << kRounds << " rounds";
}

}  // namespace
}  // namespace tarnix::overlay
