#pragma once

// When an application has finished with the clipboard text after a paste keystroke. X
// applications fetch a paste asynchronously and often more than once: a browser asks for the
// text at the key press, asks again, reads the type list over and over and inserts the text
// some milliseconds later. The next text may only go in once those requests have settled: the
// text was served as many times as the application fetched it at the last paste, and no
// request for it came for a quiet spell; or the bound has passed. A browser fetches the text
// once at the key press and once more when it inserts it, and on a loaded machine the gap
// between the two can outlast any quiet spell. A paste that must know whether its text went in
// waits longer for an application that has not yet fetched it as often as the last time: a
// browser inserts what its last fetch gets, which the next text would be.

#include <chrono>

namespace tarnix::os::x11 {

class FetchSettling {
 public:
  using Clock = std::chrono::steady_clock;

  // The quiet spell follows the application's pace: twice as long as it took to fetch the
  // text the last time after the keystroke (a loaded machine spreads its requests out, and a
  // browser inserts the text well after its last request), within these limits.
  static constexpr std::chrono::milliseconds kQuiet{60};
  static constexpr std::chrono::milliseconds kLongestQuiet{400};
  static constexpr int kQuietPerFetchTime = 2;
  // The most fetches of one paste that are waited for.
  static constexpr int kMostFetches = 4;
  // An application that ignores the keystroke delays the next text by this much at most.
  static constexpr std::chrono::milliseconds kLongest{1000};
  // A loaded machine can hold a browser's fetches back for seconds: a paste that asks whether
  // its text went in waits this long for them.
  static constexpr std::chrono::milliseconds kLongestUnfetched{5000};

  explicit FetchSettling(std::chrono::milliseconds longest = kLongest,
                         std::chrono::milliseconds longest_unfetched = kLongestUnfetched)
      : longest_(longest), longest_unfetched_(longest_unfetched) {}

  // A paste keystroke was posted at `now`: the text held now is about to be fetched.
  void keystroke(Clock::time_point now);
  // A request for the text held now was answered, or a piece of an incremental transfer of it
  // sent; `whole_text` when the text itself has now been handed over completely.
  void answered(Clock::time_point now, bool whole_text);

  // The next text went in: what was fetched before is no longer held. How often the text was
  // fetched is what the next paste waits for.
  void replaced();

  // When the next text may go in: at once (a time not after now) when no keystroke waits.
  Clock::time_point ready_at() const;
  // When it is known whether the text held at the last keystroke went in: as ready_at once
  // the application has fetched it as often as the last time, up to the longer bound until
  // then.
  Clock::time_point outcome_at() const;
  // Whether the application fetched the text held at the last keystroke; false when no
  // keystroke came since the last replacement.
  bool fetched() const { return waiting_ && fetches_ > 0; }

 private:
  const std::chrono::milliseconds longest_;
  const std::chrono::milliseconds longest_unfetched_;
  bool waiting_ = false;
  int fetches_ = 0;
  int expected_fetches_ = 1;
  std::chrono::steady_clock::duration quiet_{kQuiet};
  Clock::time_point since_{};
  Clock::time_point last_request_{};
};

}  // namespace tarnix::os::x11
