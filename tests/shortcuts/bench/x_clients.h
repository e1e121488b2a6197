#pragma once

// The benchmark's own X connections, kept apart from the rest so that the X headers' macros
// do not meet the others: the hands that press keys through XTest, and a bare client that
// grabs a combination on the root window, the floor the shell's hotkeys can approach.

#include <chrono>
#include <set>

struct _XDisplay;

namespace tarnix::shortcuts::bench {

// Presses and releases keys through XTest; each request is flushed, not synced, so that the
// caller waits for nothing but the key's effect. Lets go of every key still held at the end.
class XTestHands {
 public:
  XTestHands();  // on $DISPLAY
  ~XTestHands();
  XTestHands(const XTestHands&) = delete;
  XTestHands& operator=(const XTestHands&) = delete;

  void press(unsigned x_key_code);
  void release(unsigned x_key_code);
  // Returns once the server has handled every request sent so far.
  void sync();

 private:
  _XDisplay* display_;
  std::set<unsigned> held_;
};

// Grabs one combination on the root window over a connection of its own and waits for its
// key events there.
class GrabbingClient {
 public:
  // X modifier masks.
  static constexpr unsigned kControl = 1 << 2;

  GrabbingClient(unsigned x_key_code, unsigned modifiers);  // on $DISPLAY
  ~GrabbingClient();
  GrabbingClient(const GrabbingClient&) = delete;
  GrabbingClient& operator=(const GrabbingClient&) = delete;

  // Whether a press (or release) of the key came within `patience`.
  bool next_press(std::chrono::milliseconds patience) { return next(true, patience); }
  bool next_release(std::chrono::milliseconds patience) { return next(false, patience); }

 private:
  bool next(bool press, std::chrono::milliseconds patience);

  _XDisplay* display_;
};

}  // namespace tarnix::shortcuts::bench
