/*
 * Implements the engine's state access and start claims. Every read or write of state_ goes
 * through state_mutex_. Busy is claimed by test-and-set, so a second start is refused while one
 * holds it. try_begin_voice makes the whole voice claim in one hold. User-facing status and sounds
 * go through the host port.
 */
#include "workflow/engine.h"

#include <chrono>
#include <utility>

#include "base/check.h"

namespace tarnix::workflow {

WorkflowEngine::WorkflowEngine(std::shared_ptr<AiBackend> ai, std::shared_ptr<Platform> platform,
                               std::shared_ptr<Host> host, HistorySink history_sink,
                               runtime::Runtime& runtime)
    : ai_(std::move(ai)),
      platform_(std::move(platform)),
      host_(std::move(host)),
      history_sink_(std::move(history_sink)),
      runtime_(runtime) {
  // Later code calls the ports without null checks, so a missing one fails here, at construction.
  TARNIX_CHECK(ai_ && platform_ && host_ && history_sink_);
}

bool WorkflowEngine::is_busy() const {
  std::lock_guard lock(state_mutex_);
  return state_.busy;
}

void WorkflowEngine::set_busy(bool busy) {
  std::lock_guard lock(state_mutex_);
  state_.busy = busy;
}

void WorkflowEngine::set_pending_text(std::optional<std::string> text) {
  std::lock_guard lock(state_mutex_);
  state_.pending_text = std::move(text);
}

std::optional<std::string> WorkflowEngine::pending_text() const {
  std::lock_guard lock(state_mutex_);
  return state_.pending_text;
}

double WorkflowEngine::recording_seconds() const {
  // Only the start time is copied under the lock; the clock is read after the lock is released.
  std::optional<runtime::Clock::time_point> started;
  {
    std::lock_guard lock(state_mutex_);
    started = state_.recording_started;
  }
  if (!started) return 0.0;
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(runtime_.now() - *started);
  // Nanoseconds over 1e9 give fractional seconds: 1,500,000,000 ns yields 1.5.
  return static_cast<double>(elapsed.count()) / 1e9;
}

bool WorkflowEngine::check_accessibility() {
  if (platform_->is_accessibility_trusted()) return true;
  show(StatusKind::Error,
       "Accessibility lost \u2014 re-add Tarnix in System Settings \u2192 Privacy \u2192 "
       "Accessibility");
  host_->play_error_sound();
  return false;
}

bool WorkflowEngine::try_set_busy() {
  std::lock_guard lock(state_mutex_);
  if (state_.busy) return false;
  state_.busy = true;
  return true;
}

std::shared_ptr<runtime::Gate> WorkflowEngine::try_begin_voice() {
  // The clock is read and the gate is built before locking, which keeps the hold short. A refused
  // claim simply drops the gate.
  const auto now = runtime_.now();
  auto done = std::make_shared<runtime::Gate>();
  std::lock_guard lock(state_mutex_);
  // A refusal leaves pending_text and recording_started untouched, so the running workflow's state
  // survives.
  if (state_.busy) return nullptr;
  state_.busy = true;
  state_.pending_text.reset();
  state_.recording_started = now;
  state_.voice_start_done = done;
  return done;
}

void WorkflowEngine::refuse_busy_start() {
  show(StatusKind::Error, "Another workflow is running");
}

void WorkflowEngine::show(StatusKind kind, std::string message) {
  host_->set_status(Status{kind, std::move(message)});
}

}  // namespace tarnix::workflow
