#pragma once

// The key events this process posts through XTest, in the order it posted them, so that the
// key monitor can tell them from the user's: the server gives XTest events of every client to
// one device, and records them all alike. The monitor sees the events in the order the server
// handled them, which for one connection is the order they were posted, so it takes the
// oldest entry that matches. An entry expires after a short while, so that one whose event
// the server dropped (the release of a key let go in the meantime) never eats a key the user
// presses later.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>

namespace tarnix::os::x11 {

class PostedKeys {
 public:
  using Clock = std::chrono::steady_clock;
  // Far above the time from a post to its recording, even on a loaded machine.
  static constexpr std::chrono::milliseconds kExpiry{1000};
  // Far above what one chord posts; the oldest go first.
  static constexpr std::size_t kLimit = 256;

  // Just before X key code `key` is posted going down or up.
  void note(unsigned key, bool down, Clock::time_point now = Clock::now());
  // Whether a key event the server handled is one this process posted. Takes its entry and
  // the older ones, whose events never came.
  bool take(unsigned key, bool down, Clock::time_point now = Clock::now());

 private:
  struct Entry {
    unsigned key;
    bool down;
    Clock::time_point posted;
  };
  void drop_expired(Clock::time_point now);

  std::mutex mutex_;
  std::deque<Entry> entries_;
};

// The process's: Input notes into it, the key monitor takes from it.
PostedKeys& posted_keys();

}  // namespace tarnix::os::x11
