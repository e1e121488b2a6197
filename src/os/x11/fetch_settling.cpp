#include "os/x11/fetch_settling.h"

#include <algorithm>

namespace tarnix::os::x11 {

void FetchSettling::keystroke(Clock::time_point now) {
  waiting_ = true;
  text_served_ = false;
  since_ = now;
  last_request_ = now;
}

void FetchSettling::answered(Clock::time_point now, bool whole_text) {
  last_request_ = now;
  if (!waiting_ || text_served_ || !whole_text) return;
  text_served_ = true;
  const Clock::duration fetch_time = now - since_;
  quiet_ = std::clamp<Clock::duration>(fetch_time * kQuietPerFetchTime, kQuiet, kLongestQuiet);
}

void FetchSettling::replaced() { waiting_ = false; }

FetchSettling::Clock::time_point FetchSettling::ready_at() const {
  if (!waiting_) return Clock::time_point::min();
  const Clock::time_point bound = since_ + longest_;
  if (!text_served_) return bound;
  return std::min(bound, last_request_ + quiet_);
}

}  // namespace tarnix::os::x11
