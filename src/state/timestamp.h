#pragma once

// An instant in UTC and its RFC 3339 text.

#include <chrono>
#include <compare>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnix::state {

// An instant in UTC with nanosecond precision, of any year the text form writes (0000 to
// 9999) and far beyond: whole seconds since 1970 and the nanoseconds into that second are
// kept apart, so no single count limits the range. Instants order exactly.
class Timestamp {
 public:
  Timestamp() = default;  // 1970-01-01T00:00:00Z

  // Any instant of the system clock at nanoseconds or coarser: system_clock::now(),
  // sys_days{2300y / 1 / 1} + 10h, ...
  template <class Duration>
    requires std::convertible_to<Duration, std::chrono::nanoseconds>
  Timestamp(std::chrono::sys_time<Duration> instant)
      : Timestamp(std::chrono::floor<std::chrono::seconds>(instant),
                  instant - std::chrono::floor<std::chrono::seconds>(instant)) {}

  // The instant `subsecond` after `second` (any amount, also negative).
  Timestamp(std::chrono::sys_seconds second, std::chrono::nanoseconds subsecond);

  std::chrono::sys_seconds second() const { return second_; }        // the second it lies in
  std::chrono::nanoseconds subsecond() const { return subsecond_; }  // 0 to 999'999'999 ns

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;

 private:
  std::chrono::sys_seconds second_{};
  std::chrono::nanoseconds subsecond_{};
};

// "YYYY-MM-DDTHH:MM:SSZ", whole seconds, the fraction dropped; for the years 0000 to 9999.
std::string format_timestamp(Timestamp);
// Any RFC 3339 date-time, converted to UTC; none when it is not one, or when the instant in
// UTC falls outside the years 0000 to 9999 (an offset can carry it there), since it could
// not be written back.
std::optional<Timestamp> parse_timestamp(std::string_view);

}  // namespace tarnix::state
