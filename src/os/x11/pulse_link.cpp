/*
 * Keeps one threaded libpulse loop and one context, both made by connect when first needed; a
 * context that is not ready at the next connect is dropped and made anew. Callers call libpulse
 * under a Guard, which is the loop's lock. Waits happen outside that lock: a waiter sleeps on a
 * condition variable until poke(), called from libpulse callbacks, bumps a counter, then checks
 * its condition again under the lock. Every wait ends at its deadline.
 */
#include "os/x11/pulse_link.h"

#include <utility>

namespace tarnix::os::x11 {

PulseLink::PulseLink(std::string server, std::chrono::milliseconds patience)
    : pa_(pulse_functions()), server_(std::move(server)), patience_(patience) {}

// The loop thread is stopped first, so no callback runs while the context is dropped and the loop
// freed. A link whose connect never ran has nothing to tear down.
PulseLink::~PulseLink() {
  if (!loop_) return;
  pa_->pa_threaded_mainloop_stop(loop_);
  drop_context();
  pa_->pa_threaded_mainloop_free(loop_);
}

PulseLink::Guard::Guard(PulseLink& link) : link_(link) {
  link_.pa_->pa_threaded_mainloop_lock(link_.loop_);
}

PulseLink::Guard::~Guard() { link_.pa_->pa_threaded_mainloop_unlock(link_.loop_); }

void PulseLink::on_context_state(pa_context*, void* link) { static_cast<PulseLink*>(link)->poke(); }

// The state callback is cleared before disconnecting, so the state change the disconnect causes
// does not reach poke().
void PulseLink::drop_context() {
  if (!context_) return;
  pa_->pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_->pa_context_disconnect(context_);
  pa_->pa_context_unref(context_);
  context_ = nullptr;
}

pa_context* PulseLink::connect(Clock::time_point deadline) {
  if (!pa_) return nullptr;
  std::lock_guard one_at_a_time(connect_mutex_);
  if (!loop_) {
    loop_ = pa_->pa_threaded_mainloop_new();
    if (!loop_) return nullptr;
    if (pa_->pa_threaded_mainloop_start(loop_) < 0) {
      pa_->pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
      return nullptr;
    }
  }
  {
    Guard guard(*this);
    if (context_) {
      const pa_context_state_t state = pa_->pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return context_;
      drop_context();  // failed, or still trying from an attempt that ran out of time
    }
    context_ = pa_->pa_context_new(pa_->pa_threaded_mainloop_get_api(loop_), "Tarnix");
    if (!context_) return nullptr;
    pa_->pa_context_set_state_callback(context_, &PulseLink::on_context_state, this);
    // PA_CONTEXT_NOAUTOSPAWN keeps libpulse from starting a server that is not running, and a null
    // address selects the default server.
    if (pa_->pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(),
                                PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      drop_context();
      return nullptr;
    }
  }
  // Settled means ready, or a state that can no longer become ready, such as failed or terminated.
  const bool settled = wait_until(
      [this] {
        return !PA_CONTEXT_IS_GOOD(pa_->pa_context_get_state(context_)) ||
               pa_->pa_context_get_state(context_) == PA_CONTEXT_READY;
      },
      deadline);
  Guard guard(*this);
  if (settled && pa_->pa_context_get_state(context_) == PA_CONTEXT_READY) return context_;
  // A context that timed out or failed is dropped, so the next connect begins a fresh attempt.
  drop_context();
  return nullptr;
}

bool PulseLink::wait_until(const std::function<bool()>& done, Clock::time_point deadline) {
  for (;;) {
    std::uint64_t seen;
    {
      std::lock_guard lock(poke_mutex_);
      seen = pokes_;
    }
    {
      Guard guard(*this);
      if (done()) return true;
    }
    std::unique_lock lock(poke_mutex_);
    if (!poked_.wait_until(lock, deadline, [&] { return pokes_ != seen; })) return false;
  }
}

bool PulseLink::finish(pa_operation* operation, Clock::time_point deadline) {
  if (!operation) return false;
  const bool ended = wait_until(
      [&] { return pa_->pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, deadline);
  Guard guard(*this);
  const bool done = ended && pa_->pa_operation_get_state(operation) == PA_OPERATION_DONE;
  // An operation that is still running is cancelled, so its callback cannot run later against
  // caller data that is gone once this returns.
  if (!ended) pa_->pa_operation_cancel(operation);
  pa_->pa_operation_unref(operation);
  return done;
}

void PulseLink::poke() {
  {
    std::lock_guard lock(poke_mutex_);
    ++pokes_;
  }
  // Notified after the mutex is released, so woken waiters do not block on it straight away.
  poked_.notify_all();
}

}  // namespace tarnix::os::x11
