/*
 * Parses RFC 3339 date-times into UTC Timestamps and formats them back as whole-second text ending
 * in Z. Scanner walks the text left to right and consumes fixed-width digits, single characters
 * and a fraction; parse_timestamp demands each field in order and the end of the text, then checks
 * ranges, applies the offset and checks the resulting UTC year. The Timestamp constructor
 * normalises any nanosecond amount into a whole second plus a non-negative remainder.
 */
#include "state/timestamp.h"

#include <cstdio>

namespace tarnix::state {
namespace {

using namespace std::chrono;

// Reads an RFC 3339 date-time left to right.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // Exactly `digits` digits must follow, so "7" fails where two are asked for; the position still
  // moves on a failure, but callers give up on the whole text at that point.
  bool number(int digits, int& out) {
    if (text_.size() - at_ < static_cast<std::size_t>(digits)) return false;
    out = 0;
    for (int i = 0; i < digits; ++i) {
      const char c = text_[at_++];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    return true;
  }

  // The next character, when it is one of `choices`.
  std::optional<char> one_of(std::string_view choices) {
    if (at_ == text_.size() || choices.find(text_[at_]) == std::string_view::npos) return std::nullopt;
    return text_[at_++];
  }

  bool literal(char c) { return one_of(std::string_view(&c, 1)).has_value(); }

  // Digits after the decimal point as nanoseconds; digits past the ninth are dropped.
  bool fraction(std::int64_t& nanos) {
    nanos = 0;
    int digits = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      if (digits < 9) nanos = nanos * 10 + (text_[at_] - '0');
      ++digits;
      ++at_;
    }
    for (int i = digits; i < 9; ++i) nanos *= 10;
    return digits > 0;
  }

  bool done() const { return at_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

constexpr year kFirstYear{0};
constexpr year kLastYear{9999};

}  // namespace

Timestamp::Timestamp(sys_seconds start, nanoseconds after) {
  // floor rounds towards negative infinity, so a negative amount still leaves a non-negative
  // remainder: -1.5 s gives -2 s plus 0.5 s.
  const auto whole = floor<seconds>(after);
  second_ = start + whole;
  subsecond_ = after - whole;
}

std::string format_timestamp(Timestamp instant) {
  const auto second = instant.second();
  const auto day = floor<days>(second);
  const year_month_day date{day};
  const hh_mm_ss time{second - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::optional<Timestamp> parse_timestamp(std::string_view text) {
  Scanner in(text);
  int y, mo, d, h, mi, s;
  if (!(in.number(4, y) && in.literal('-') && in.number(2, mo) && in.literal('-') &&
        in.number(2, d) && in.one_of("Tt ") && in.number(2, h) && in.literal(':') &&
        in.number(2, mi) && in.literal(':') && in.number(2, s))) {
    return std::nullopt;
  }
  std::int64_t nanos = 0;
  // A decimal point must be followed by at least one digit, so "12:00:00.Z" is rejected.
  if (in.literal('.') && !in.fraction(nanos)) return std::nullopt;

  int offset_minutes = 0;
  const auto zone = in.one_of("Zz+-");
  if (!zone) return std::nullopt;
  if (*zone == '+' || *zone == '-') {
    int oh, om;
    if (!(in.number(2, oh) && in.literal(':') && in.number(2, om)) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // Subtracting this offset gives UTC: 10:00+02:00 gives 120 minutes and becomes 08:00Z.
    offset_minutes = (*zone == '+' ? 1 : -1) * (oh * 60 + om);
  }
  if (!in.done()) return std::nullopt;

  // ok() rejects dates such as February 30 or month 13.
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Second 60 is a leap second; time without leap seconds folds it into the next second.
  if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;

  // Minutes here may go negative or past 59; chrono carries the difference into hours and days.
  const sys_seconds utc = sys_days{date} + hours{h} + minutes{mi - offset_minutes} + seconds{s};
  const year utc_year = year_month_day{floor<days>(utc)}.year();
  // The range is checked on the UTC year, so 0000-01-01T00:30+01:00 falls in year -1 and is
  // rejected.
  if (utc_year < kFirstYear || utc_year > kLastYear) return std::nullopt;
  return Timestamp(utc, nanoseconds{nanos});
}

}  // namespace tarnix::state
