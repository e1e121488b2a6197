#pragma once

// The overlay: one transparent window per monitor ("overlay-0", "overlay-1", ...) showing
// the status pill and the result panel, and the state they show. Only the window of the
// monitor under the pointer (the active one) shows the real state; the others show nothing.
//
// Every change of what shows bumps the generation; the countdown acts only when the
// generation is still the one its panel left. Every change of the pill bumps the pill's own
// generation, by which a self-hiding pill knows whether a newer pill replaced it: a change
// to the panel alone leaves it to hide. Three locks (state, windows, active label), each taken
// alone and only for a copy or a change, never across a call into the shell: a worker
// thread that waits for the main thread must never hold one the main thread may want.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "overlay/overlay_state.h"
#include "runtime/runtime.h"
#include "shell/app.h"
#include "state/settings.h"
#include "workflow/ports.h"

namespace tarnix::overlay {

// The first monitor's overlay, which also hosts the page recorder and the page sound player.
inline constexpr const char* kFirstOverlayLabel = "overlay-0";
inline constexpr const char* kOverlayUpdateEvent = "overlay-update";
inline constexpr runtime::Duration kDoneHidesAfter = std::chrono::milliseconds(1500);
inline constexpr runtime::Duration kErrorHidesAfter = std::chrono::seconds(3);
inline constexpr runtime::Duration kTestPillHidesAfter = std::chrono::seconds(3);
inline constexpr runtime::Duration kCountdownTick = std::chrono::seconds(1);

// One overlay window ever created: its label and the monitor it was placed over, in the
// shell's logical desktop coordinates (origin at the primary monitor's top left).
struct OverlayWindow {
  std::string label;
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const OverlayWindow&, const OverlayWindow&) = default;
};

// How an overlay window is built: hidden until placed, transparent, undecorated, above the
// others, never focused.
shell::WindowSettings overlay_window_settings(const std::string& label);

// A copy of the settings, taken under the settings lock.
state::AppSettings settings_snapshot(const shell::App& app);

class OverlayManager {
 public:
  explicit OverlayManager(shell::App app) : app_(std::move(app)) {}

  // --- what shows ---
  void set_pill(workflow::Status status);
  void show_result(std::string prompt_name, std::string text);
  void clear_result();
  void hide_pill();
  void reset();
  void pin_result();
  void set_hovering(bool hovering);
  void show_test_pill();
  // Sends every overlay window its payload.
  void broadcast();
  // A page that loaded again after its web process ended shows nothing until it is sent
  // what shows: an overlay window's page that listens for its updates again gets them.
  void page_listens_again(const std::string& label, const std::string& event);

  // --- the windows ---
  // One window per monitor, built when missing, moved when its monitor moved; then all
  // overlay windows are raised. Records and windows are never removed.
  void sync_with_monitors();
  // The active label becomes that of the first record containing the pointer.
  void update_active_monitor();
  // The pointer passes through every overlay window, except the active one while a result
  // shows.
  void apply_click_through();

  OverlayState state() const;
  std::uint64_t generation() const { return generation_.load(); }
  std::string active_label() const;
  std::vector<OverlayWindow> windows() const;

 private:
  std::uint64_t next_generation() { return ++generation_; }
  std::vector<std::string> labels() const;
  // Hides the pill, or with a pill generation, only the pill of that generation.
  void hide_pill_of(std::optional<std::uint64_t> pill_generation);
  void start_hide_timer(runtime::Duration delay, std::uint64_t pill_generation);
  void start_countdown(std::uint64_t generation);

  shell::App app_;
  mutable std::mutex state_mutex_;
  OverlayState state_;
  std::uint64_t pill_generation_ = 0;  // under the state lock, changed with the pill
  std::uint64_t broadcasts_ = 0;       // under the state lock: the number of the last copy
  std::uint64_t sent_broadcast_ = 0;   // main thread only: the newest copy sent
  std::atomic<std::uint64_t> generation_{0};
  mutable std::mutex windows_mutex_;
  std::vector<OverlayWindow> windows_;
  mutable std::mutex active_mutex_;
  std::string active_label_ = kFirstOverlayLabel;
};

// The frame of a window: its content size, then its bottom-left origin against the
// primary monitor's height. Without a primary monitor nothing is placed.
void set_window_frame(const shell::App& app, const shell::Window& window, double x, double y,
                      double width, double height);
// On every workspace, floating above the others, brought to the front without focus.
void raise_overlay_window(const shell::Window& window);
// On the main thread: raises each of these windows that exists.
void raise_overlays_on_main_thread(const shell::App& app, const std::vector<std::string>& labels);

}  // namespace tarnix::overlay
