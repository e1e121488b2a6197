#include "os/x11/fetch_settling.h"

#include <algorithm>

namespace tarnix::os::x11 {

void FetchSettling::keystroke(Clock::time_point now) {
  waiting_ = true;
  fetches_ = 0;
  since_ = now;
  last_request_ = now;
}

void FetchSettling::answered(Clock::time_point now, bool whole_text) {
  last_request_ = now;
  if (!waiting_ || !whole_text) return;
  fetches_ = std::min(fetches_ + 1, kMostFetches);
  const Clock::duration fetch_time = now - since_;
  quiet_ = std::clamp<Clock::duration>(fetch_time * kQuietPerFetchTime, kQuiet, kLongestQuiet);
}

// Learns the application's count: more fetches than expected raise it; fewer, which cost a
// wait for the bound, lower it again. A keystroke nobody answered says nothing.
void FetchSettling::replaced() {
  if (waiting_ && fetches_ > 0) expected_fetches_ = fetches_;
  waiting_ = false;
}

FetchSettling::Clock::time_point FetchSettling::ready_at() const {
  if (!waiting_) return Clock::time_point::min();
  const Clock::time_point bound = since_ + longest_;
  if (fetches_ < expected_fetches_) return bound;
  return std::min(bound, last_request_ + quiet_);
}

FetchSettling::Clock::time_point FetchSettling::outcome_at() const {
  if (waiting_ && fetches_ < expected_fetches_) return since_ + longest_unfetched_;
  return ready_at();
}

}  // namespace tarnix::os::x11
