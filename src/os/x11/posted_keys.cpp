#include "os/x11/posted_keys.h"

#include <algorithm>

namespace tarnix::os::x11 {

void PostedKeys::note(unsigned key, bool down, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  drop_expired(now);
  if (entries_.size() == kLimit) entries_.pop_front();
  entries_.push_back({key, down, now});
}

bool PostedKeys::take(unsigned key, bool down, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  drop_expired(now);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.key == key && e.down == down; });
  if (it == entries_.end()) return false;
  entries_.erase(entries_.begin(), it + 1);
  return true;
}

void PostedKeys::drop_expired(Clock::time_point now) {
  while (!entries_.empty() && now - entries_.front().posted > kExpiry) entries_.pop_front();
}

PostedKeys& posted_keys() {
  // Never destroyed: the monitor's thread may still take from it while the process exits.
  static PostedKeys* const keys = new PostedKeys;
  return *keys;
}

}  // namespace tarnix::os::x11
