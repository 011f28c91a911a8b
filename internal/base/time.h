// Instants, durations, calendar dates and time zones.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace orvane::base {

using Duration = std::chrono::nanoseconds;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// "1h2m3.5s", "15s", "3m0s", "0s", "1.5ms", "-2s".
std::string FormatDuration(Duration d);
// Go-style durations: a sequence of decimal numbers with units ns us µs ms s m h
// ("1h30m", "1.5s", "-2m"); "0" alone is allowed.
Result<Duration> ParseDuration(std::string_view text);

class Zone;

// An instant with nanoseconds, carrying the zone offset it is shown in and,
// when a clock made it, the clock's monotonic reading taken at the same
// moment. The default value is the zero time, year 1, which is its own
// state: it lies far outside what std::chrono's nanosecond clocks can hold.
//
// Two readings, as Go's times have them. The wall reading is what is shown,
// stored, sent and scheduled; it jumps when somebody or something sets the
// computer's clock. The monotonic reading only ever counts elapsed time, so
// that a difference between two times the program took, a sleep, a timer or
// a deadline is never moved by a clock step:
// - Sub, Before and After use the monotonic readings when both times have
//   one, and the wall readings otherwise. Add and Sub of a duration keep the
//   reading; In, UTC and WithOffset keep it.
// - A time made from numbers or text (FromUnix, ParseRFC3339, Zone::Date),
//   read from a file, a peer or the UPS, has none and compares by wall.
//   Writing a time (RFC3339, Format, Unix) writes the wall reading alone.
// - Truncate and Wall drop it: what is compared with a calendar time or a
//   stored time, on purpose by wall, goes through them.
// - Equal and == compare the wall instants, whatever the zones and the
//   monotonic readings: they answer "the same instant as shown and stored".
//   After a clock step two times may be Equal although one is Before the
//   other, or the reverse: a question of order or of elapsed time is asked
//   with Before, After or Sub, never with ==.
//
// What the monotonic clock (std::chrono::steady_clock) is, per platform:
// - Linux: CLOCK_MONOTONIC. It stops while the computer is suspended or
//   hibernated, and goes on from where it stopped on resume: a sleep or a
//   deadline does not count the time the computer was away.
// - Windows (mingw-w64's libstdc++ with winpthreads, as this program is
//   built): clock_gettime(CLOCK_MONOTONIC) of winpthreads, which is
//   QueryPerformanceCounter. On Windows 10 and later that counter goes on
//   counting through sleep and hibernation, so the time away counts as
//   elapsed: a countdown whose end passed while the computer slept ends at
//   resume. (Under Wine it is the host's CLOCK_MONOTONIC, as on Linux.)
// Where protection must know that the computer was away (the action call
// that returns after a hibernation), it therefore asks the wall clock too.
class Time {
 public:
  Time() = default;
  static Time FromUnix(int64_t sec, int32_t nsec = 0, int32_t offset = 0);
  static Time FromUnixMilli(int64_t ms);
  static Time FromSys(std::chrono::system_clock::time_point tp);
  // A clock's reading: wall (its offset too) with the monotonic reading
  // taken at the same moment. Only clocks make these.
  static Time Reading(const Time& wall, std::chrono::steady_clock::time_point mono);

  bool IsZero() const { return sec_ == kZeroSec && nsec_ == 0; }
  int64_t Unix() const { return sec_; }
  int32_t Nanosecond() const { return nsec_; }
  int64_t UnixMilli() const;
  int64_t UnixNano() const;
  int32_t Offset() const { return offset_; }
  bool HasMono() const { return mono_ != kNoMono; }
  // The same instant without its monotonic reading (Go's Round(0)).
  Time Wall() const;

  Time Add(Duration d) const;
  Duration Sub(const Time& earlier) const;  // saturates at about ±292 years
  bool Before(const Time& t) const;
  bool After(const Time& t) const { return t.Before(*this); }
  bool Equal(const Time& t) const { return sec_ == t.sec_ && nsec_ == t.nsec_; }
  // Toward the zero time, like Go; d <= 0 keeps the instant. Drops the
  // monotonic reading.
  Time Truncate(Duration d) const;

  Time UTC() const { return WithOffset(0); }
  Time In(const Zone& zone) const;
  Time WithOffset(int32_t offset) const;

  // Calendar fields in the time's own offset.
  int Year() const;
  int Month() const;  // 1..12
  int Day() const;
  int Hour() const;
  int Minute() const;
  int Second() const;
  int Weekday() const;  // 0 = Sunday
  int YearDay() const;  // 1..366

  // Go reference layouts: "2006-01-02", "15:04:05", "02/01/2006", "Jan", "Mon",
  // ".000", ".999999999", "Z07:00", "-07:00", "-0700", "MST" (as the offset).
  std::string Format(std::string_view layout) const;
  // RFC 3339 with up to nine fraction digits, trailing zeros dropped.
  std::string RFC3339() const;

  friend bool operator==(const Time& a, const Time& b) { return a.Equal(b); }

 private:
  static constexpr int64_t kZeroSec = -62135596800;  // 0001-01-01T00:00:00Z
  static constexpr int64_t kNoMono = INT64_MIN;
  int64_t sec_ = kZeroSec;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;       // seconds east of UTC, for calendar fields only
  int64_t mono_ = kNoMono;  // steady_clock nanoseconds since its epoch
};

// t, a wall time alone (read from a file, say), with the monotonic reading
// it would have as a reading of the clock whose reading now is: its
// differences with that clock's readings then count elapsed time from now
// on, and no later clock step moves them. t as it is when it has a reading
// already, when now has none, and for the zero time.
Time Anchored(const Time& t, const Time& now);

// RFC 3339: "2006-01-02T15:04:05Z", fraction of 1 to 9 digits, "Z" or ±hh:mm.
Result<Time> ParseRFC3339(std::string_view text);

// A calendar date, and a wall-clock time of day.
struct CivilDate {
  int year = 0;
  int month = 0;
  int day = 0;
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
  friend auto operator<=>(const CivilDate&, const CivilDate&) = default;
};
// Exactly "2006-01-02" with a real calendar day.
Result<CivilDate> ParseDate(std::string_view text);
// Exactly "15:04" (00:00 to 23:59); the result is minutes after midnight.
Result<int> ParseClock(std::string_view text);
std::string FormatDate(const CivilDate& d);
// Days from 1970-01-01 to the date (negative before).
int64_t DaysFromCivil(int year, int month, int day);
CivilDate CivilFromDays(int64_t days);
int DaysInMonth(int year, int month);

// A time zone: the offset in force at an instant, and the instant of a wall
// clock time. Calendar questions of the agent go through one of these so
// tests can pin the zone.
class Zone {
 public:
  virtual ~Zone() = default;
  virtual int32_t OffsetAt(int64_t unix) const = 0;
  virtual std::string Name() const = 0;
  // The instant of a wall-clock time; out-of-range fields carry over, and a
  // time in a gap or overlap of a summer-time change resolves like Go's
  // time.Date (New York's 02:30 on a spring-forward day is 01:30 -05:00).
  Time Date(int year, int month, int day, int hour, int min, int sec, int nsec = 0) const;
};

// The system's local zone (the TZ variable, else the machine's).
const Zone& Local();
const Zone& UTCZone();
std::unique_ptr<Zone> FixedZone(int32_t offset, std::string name = "");

}  // namespace orvane::base
