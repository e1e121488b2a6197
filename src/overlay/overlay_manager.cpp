#include "overlay/overlay_manager.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app_state/app_state.h"

namespace tarnix::overlay {

namespace {

// A timer may outlive nothing: the manager is registered for the whole run, so a missing
// one is a failed internal check (App::state).
OverlayManager& manager(const shell::App& app) { return app.state<OverlayManager>(); }

}  // namespace

state::AppSettings settings_snapshot(const shell::App& app) {
  return app.state<app_state::AppState>().settings.copy();
}

void OverlayManager::set_pill(workflow::Status status) {
  const PillKind kind = pill_of(status).kind;
  std::uint64_t pill = 0;
  {
    std::lock_guard lock(state_mutex_);
    state_.pill = pill_of(status);
    pill = ++pill_generation_;
  }
  next_generation();
  sync_with_monitors();
  update_active_monitor();
  broadcast();
  if (kind == PillKind::Done) start_hide_timer(kDoneHidesAfter, pill);
  if (kind == PillKind::Error) start_hide_timer(kErrorHidesAfter, pill);
}

void OverlayManager::show_result(std::string prompt_name, std::string text) {
  const std::uint64_t seconds = result_seconds(settings_snapshot(app_).overlay_duration);
  {
    std::lock_guard lock(state_mutex_);
    state_.pill = Pill{};
    ++pill_generation_;
    state_.result = ResultPanel{std::move(prompt_name), std::move(text), seconds, false};
    state_.hovering = false;  // the pointer was over the panel this one replaces
  }
  const std::uint64_t g = next_generation();
  sync_with_monitors();
  update_active_monitor();
  apply_click_through();
  broadcast();
  start_countdown(g);
}

void OverlayManager::clear_result() {
  {
    std::lock_guard lock(state_mutex_);
    state_.result.reset();
    state_.hovering = false;
  }
  next_generation();
  apply_click_through();
  broadcast();
}

void OverlayManager::hide_pill() { hide_pill_of(std::nullopt); }

// Compared and hidden under one hold of the state lock, so that a newer pill coming between
// the two is never the one hidden.
void OverlayManager::hide_pill_of(std::optional<std::uint64_t> pill_generation) {
  {
    std::lock_guard lock(state_mutex_);
    if (pill_generation && *pill_generation != pill_generation_) return;
    state_.pill = Pill{};
    ++pill_generation_;
  }
  next_generation();
  broadcast();
}

void OverlayManager::reset() {
  {
    std::lock_guard lock(state_mutex_);
    state_.pill = Pill{};
    ++pill_generation_;
    state_.result.reset();
    state_.hovering = false;
  }
  next_generation();
  apply_click_through();
  broadcast();
}

void OverlayManager::pin_result() {
  {
    std::lock_guard lock(state_mutex_);
    if (!state_.result || state_.result->pinned) return;
    state_.result->pinned = true;
  }
  next_generation();
  broadcast();
}

// The flag belongs to the panel showing now: without one there is nothing to hover, and
// the next panel starts without it.
void OverlayManager::set_hovering(bool hovering) {
  std::lock_guard lock(state_mutex_);
  state_.hovering = hovering && state_.result.has_value();
}

void OverlayManager::show_test_pill() {
  std::uint64_t pill = 0;
  {
    std::lock_guard lock(state_mutex_);
    state_.pill = Pill{PillKind::Processing, "Test"};
    pill = ++pill_generation_;
  }
  next_generation();
  sync_with_monitors();
  update_active_monitor();
  broadcast();
  start_hide_timer(kTestPillHidesAfter, pill);
}

// Each broadcast is numbered when it copies the state, and sent on the main thread, where one
// older than a broadcast already sent is dropped: a copy taken on a worker can be handed over
// after a newer one, and the windows must end with the latest state.
void OverlayManager::broadcast() {
  const state::AppSettings settings = settings_snapshot(app_);
  Pill pill;
  std::optional<ResultPanel> result;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(state_mutex_);
    pill = state_.pill;
    result = state_.result;
    number = ++broadcasts_;
  }
  const std::string active = active_label();
  std::vector<std::pair<std::string, std::string>> payloads;
  for (const std::string& label : labels()) {
    payloads.emplace_back(label, overlay_payload(pill, result, settings, label == active));
  }
  auto send = [app = app_, number, payloads = std::move(payloads)] {
    auto* overlay = app.try_state<OverlayManager>();
    if (!overlay || number < overlay->sent_broadcast_) return;
    overlay->sent_broadcast_ = number;
    for (const auto& [label, payload] : payloads)
      app.emit_json_to(label, kOverlayUpdateEvent, payload);
  };
  if (app_.on_main_thread()) {
    send();
  } else {
    app_.post_to_main(std::move(send));
  }
}

void OverlayManager::page_listens_again(const std::string& label, const std::string& event) {
  if (event != kOverlayUpdateEvent) return;
  const std::vector<std::string> overlays = labels();
  if (std::find(overlays.begin(), overlays.end(), label) != overlays.end()) broadcast();
}

void OverlayManager::start_hide_timer(runtime::Duration delay, std::uint64_t pill_generation) {
  auto task = [](shell::App app, runtime::Duration delay, std::uint64_t g) -> runtime::Task<void> {
    co_await app.runtime().sleep(delay);
    manager(app).hide_pill_of(g);
  };
  app_.runtime().spawn(task(app_, delay, pill_generation));
}

// Counts the result down once a second; the pointer over the panel holds the count, a pin
// or any newer change ends it.
void OverlayManager::start_countdown(std::uint64_t generation) {
  auto task = [](shell::App app, std::uint64_t g) -> runtime::Task<void> {
    for (;;) {
      co_await app.runtime().sleep(kCountdownTick);
      OverlayManager& overlay = manager(app);
      if (overlay.generation() != g) co_return;
      bool hovering = false;
      bool cleared = false;
      {
        std::lock_guard lock(overlay.state_mutex_);
        std::optional<ResultPanel>& result = overlay.state_.result;
        hovering = overlay.state_.hovering;
        if (!hovering) {
          if (!result || result->pinned) co_return;
          // The last second (or a result of 0 s) clears it; the count never wraps.
          cleared = result->remaining_seconds <= 1;
          result->remaining_seconds = cleared ? 0 : result->remaining_seconds - 1;
        }
      }
      if (cleared) {
        overlay.clear_result();
        co_return;
      }
      overlay.broadcast();
    }
  };
  app_.runtime().spawn(task(app_, generation));
}

OverlayState OverlayManager::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

std::string OverlayManager::active_label() const {
  std::lock_guard lock(active_mutex_);
  return active_label_;
}

std::vector<OverlayWindow> OverlayManager::windows() const {
  std::lock_guard lock(windows_mutex_);
  return windows_;
}

std::vector<std::string> OverlayManager::labels() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> out;
  for (const OverlayWindow& w : windows_) out.push_back(w.label);
  return out;
}

}  // namespace tarnix::overlay
