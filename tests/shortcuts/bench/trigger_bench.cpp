// Run under a private X server:
//   tests/shell/gtk/with-display.sh build/default/tests/shortcuts/bench/trigger_bench
//
// The trigger road on the GTK shell and a real X server: from a key press sent through XTest
// to the text workflow's first selection capture (the hotkey grab, GDK's event filter on the
// main thread, run_prompt_by_id, the hop to the runtime, the engine's checks, the fake
// platform's capture_selection). Beside it, a press up to the shell's hotkey handler alone,
// the runtime's hop alone, and the floor: a bare client's own grab on the same server
// seeing its KeyPress.
// Each figure is the time of the press alone; the release and the workflow's end are waited
// for outside it. The medians of every press and their ratios to the floor close the run.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glib.h>

#include "app_state/app_state.h"
#include "base/check.h"
#include "shell/app.h"
#include "shortcuts/gtk/hotkey_shell.h"
#include "shortcuts/register_hotkeys.h"
#include "workflow/engine.h"
#include "workflow/engine_rig.h"
#include "x_clients.h"

namespace tarnix::shortcuts::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Virtual key code of the stored combination's key, and X key codes of the evdev keymap.
constexpr std::uint32_t kKeyK = 40;
constexpr unsigned kXControl = 37, kXKeyK = 45, kXKeyJ = 44, kXKeyL = 46;
constexpr auto kPatience = 5s;
constexpr int kPresses = 400;

// The GTK shell with register_hotkeys, the actions and the engine over fake ports, as the
// hotkey tests set them up: Control+K runs a text prompt, Control+J calls a bare handler.
class Rig {
 public:
  Rig() {
    app_ = testing::start_hotkey_shell(*rt_, engine_);
    TARNIX_CHECK(app_.has_value());

    rig_.platform->on_capture = [this] {
      captured_at_.store(Clock::now().time_since_epoch().count());
      g_main_context_wakeup(nullptr);
    };
    state::Prompt prompt =
        workflow::fakes::make_prompt(state::InputMode::Text, state::OutputMode::Paste);
    prompt.hotkey = state::HotkeyCombo{kKeyK, state::kControlFlag};
    const std::vector<state::Prompt> prompts{prompt};
    *app().state<app_state::AppState>().prompts.lock() = prompts;
    register_hotkeys(app(), prompts);
    TARNIX_CHECK(app().global_hotkeys().is_registered({"KeyK", shell::Shortcut::kControl}));
    TARNIX_CHECK(app()
                     .global_hotkeys()
                     .register_shortcut({"KeyJ", shell::Shortcut::kControl},
                                        [this](const shell::Shortcut&, shell::KeyState s) {
                                          if (s == shell::KeyState::Pressed) {
                                            handled_at_ = Clock::now().time_since_epoch().count();
                                          }
                                        })
                     .has_value());
    // Wakes the blocking main loop now and then, so that a lost press ends in an error.
    tick_ = g_timeout_add(
        100, [](gpointer) { return gboolean{G_SOURCE_CONTINUE}; }, nullptr);
  }
  ~Rig() {
    g_source_remove(tick_);
    app().shutdown();
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // How long after it was sent a press reached the first capture, or nothing.
  std::optional<Clock::duration> press_to_capture(XTestHands& hands) {
    captured_at_.store(0);
    const Clock::time_point sent = Clock::now();
    hands.press(kXKeyK);
    return wait_for(captured_at_, sent);
  }
  std::optional<Clock::duration> press_to_handler(XTestHands& hands) {
    handled_at_.store(0);
    const Clock::time_point sent = Clock::now();
    hands.press(kXKeyJ);
    return wait_for(handled_at_, sent);
  }

  // The hop from the main thread to the runtime alone: a spawned task's first step.
  std::optional<Clock::duration> spawn_to_first_step() {
    stepped_at_.store(0);
    const Clock::time_point sent = Clock::now();
    rt_->spawn(stamp(stepped_at_));
    return wait_for(stepped_at_, sent);
  }

  // Runs the main loop until the release the server has handled is seen and no workflow runs.
  bool settle(XTestHands& hands) {
    hands.sync();
    const auto until = Clock::now() + kPatience;
    while (engine_->is_busy()) {
      if (Clock::now() >= until) return false;
      g_main_context_iteration(nullptr, TRUE);
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    rig_.log.clear();
    return true;
  }

 private:
  const shell::App& app() const { return *app_; }

  static runtime::Task<void> stamp(std::atomic<Clock::rep>& at) {
    at.store(Clock::now().time_since_epoch().count());
    g_main_context_wakeup(nullptr);
    co_return;
  }

  std::optional<Clock::duration> wait_for(const std::atomic<Clock::rep>& at,
                                          Clock::time_point sent) {
    const auto until = sent + kPatience;
    while (at.load() == 0) {
      if (Clock::now() >= until) return std::nullopt;
      g_main_context_iteration(nullptr, TRUE);
    }
    return Clock::time_point(Clock::duration(at.load())) - sent;
  }

  std::unique_ptr<runtime::Runtime> rt_ = runtime::Runtime::create(1, 1);
  workflow::fakes::EngineRig rig_{*rt_};
  // The app holds the engine without owning it: it is shut down before the rig goes.
  std::shared_ptr<workflow::WorkflowEngine> engine_{std::shared_ptr<void>(), &rig_.engine};
  std::atomic<Clock::rep> captured_at_{0};
  std::atomic<Clock::rep> handled_at_{0};
  std::atomic<Clock::rep> stepped_at_{0};
  guint tick_ = 0;
  std::optional<shell::App> app_;
};

std::unique_ptr<Rig> g_rig;

// What each round times, in order.
enum Road { kBare, kHandler, kHop, kCapture, kRoads };
constexpr const char* kRoadNames[kRoads] = {"bare grab -> KeyPress", "-> hotkey handler",
                                            "(runtime hop alone)", "-> capture_selection"};
// Every press's time by road, over all repetitions, for the closing medians.
std::vector<double> g_samples[kRoads];

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One round: the floor's press, the bare handler's, the runtime's hop and the whole road's
// press, each settled before the next, so that all see the machine in the same state. The
// iteration's time is the whole road's; the counters are the medians of each.
void TriggerRoad(benchmark::State& state) {
  GrabbingClient floor(kXKeyL, GrabbingClient::kControl);
  XTestHands hands;
  hands.press(kXControl);
  hands.sync();
  std::vector<double> took[kRoads];
  auto fail = [&](const char* what) { state.SkipWithError(what); };
  for (auto _ : state) {
    const Clock::time_point sent = Clock::now();
    hands.press(kXKeyL);
    if (!floor.next_press(kPatience)) return fail("the bare client's press was lost");
    took[kBare].push_back(seconds(Clock::now() - sent));
    hands.release(kXKeyL);
    if (!floor.next_release(kPatience)) return fail("the bare client's release was lost");

    std::optional<Clock::duration> handled = g_rig->press_to_handler(hands);
    if (!handled) return fail("the hotkey handler never ran");
    took[kHandler].push_back(seconds(*handled));
    hands.release(kXKeyJ);
    if (!g_rig->settle(hands)) return fail("the release was lost");

    std::optional<Clock::duration> hop = g_rig->spawn_to_first_step();
    if (!hop) return fail("the runtime never ran its task");
    took[kHop].push_back(seconds(*hop));

    std::optional<Clock::duration> captured = g_rig->press_to_capture(hands);
    if (!captured) return fail("the workflow never captured");
    took[kCapture].push_back(seconds(*captured));
    state.SetIterationTime(seconds(*captured));
    hands.release(kXKeyK);
    if (!g_rig->settle(hands)) return fail("the workflow never ended");
  }
  state.counters["bare_us"] = median(took[kBare]) * 1e6;
  state.counters["handler_us"] = median(took[kHandler]) * 1e6;
  state.counters["hop_us"] = median(took[kHop]) * 1e6;
  state.counters["capture_us"] = median(took[kCapture]) * 1e6;
  state.counters["ratio"] = median(took[kCapture]) / median(took[kBare]);
  for (int r = 0; r < kRoads; ++r) {
    g_samples[r].insert(g_samples[r].end(), took[r].begin(), took[r].end());
  }
}

BENCHMARK(TriggerRoad)->UseManualTime()->Iterations(kPresses)->Unit(benchmark::kMicrosecond);

void print_medians() {
  const double floor = median(g_samples[kBare]);
  if (floor <= 0) return;
  std::printf("\nmedian press over %zu rounds, and its ratio to the bare grab's:\n",
              g_samples[kBare].size());
  for (int r = 0; r < kRoads; ++r) {
    const double m = median(g_samples[r]);
    std::printf("  %-24s %8.1f us  x%.2f\n", kRoadNames[r], m * 1e6, m / floor);
  }
}

}  // namespace
}  // namespace tarnix::shortcuts::bench

int main(int argc, char** argv) {
  using namespace tarnix::shortcuts::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  g_rig = std::make_unique<Rig>();
  benchmark::RunSpecifiedBenchmarks();
  g_rig.reset();
  print_medians();
  benchmark::Shutdown();
  return 0;
}
