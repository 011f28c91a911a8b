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

// An instant with nanoseconds, carrying the zone offset it is shown in. The
// default value is the zero time, year 1, which is its own state: it lies far
// outside what std::chrono's nanosecond clocks can hold.
class Time {
 public:
  Time() = default;
  static Time FromUnix(int64_t sec, int32_t nsec = 0, int32_t offset = 0);
  static Time FromUnixMilli(int64_t ms);
  static Time FromSys(std::chrono::system_clock::time_point tp);

  bool IsZero() const { return sec_ == kZeroSec && nsec_ == 0; }
  int64_t Unix() const { return sec_; }
  int32_t Nanosecond() const { return nsec_; }
  int64_t UnixMilli() const;
  int64_t UnixNano() const;
  int32_t Offset() const { return offset_; }

  Time Add(Duration d) const;
  Duration Sub(const Time& earlier) const;  // saturates at about ±292 years
  bool Before(const Time& t) const;
  bool After(const Time& t) const { return t.Before(*this); }
  bool Equal(const Time& t) const { return sec_ == t.sec_ && nsec_ == t.nsec_; }
  Time Truncate(Duration d) const;  // toward the zero time, like Go; d <= 0 keeps it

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
  int64_t sec_ = kZeroSec;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;  // seconds east of UTC, for calendar fields only
};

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
