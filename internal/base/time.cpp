/*
 * Turns durations and instants into text and back, with the calendar arithmetic in between. An
 * instant is seconds since 1970, nanoseconds and a display offset, plus an optional monotonic
 * reading that decides differences and comparisons when both sides have one. Formatting adds the
 * offset, splits the sum into a day number and a remainder, and turns the day into a date. Parsing
 * goes the other way, checking the fields before it subtracts the offset. Floor division lets
 * instants before 1970 go through the same formulas, and a zone's part is to supply the offset for
 * an instant.
 */
#include "internal/base/time.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace orvane::base {

namespace {

constexpr int64_t kNsPerSec = 1'000'000'000;
__extension__ typedef __int128 Int128;  // spans of ±292 years in nanoseconds overflow int64

// Rounds toward minus infinity where C++ division rounds toward zero: -1 / 86400 gives day -1, not
// day 0, so the remainder left over is never negative for a positive b.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The width counts digits only and the sign comes in front: -5 at width 4 gives -0005.
void Pad(std::string& out, int64_t v, int width) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (v < 0) out += '-';
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
  out += digits;
}

const std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};
const std::array<const char*, 7> kDays = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Duration printing as Go does: fractions of the leading unit below a second,
// and h/m/s with a decimal fraction of seconds above.
std::string FracDigits(uint64_t v, int prec) {
  // v has prec fractional digits; drop trailing zeros.
  std::string frac;
  // Digits come off the right end, and print turns true at the first nonzero one. With 1500 and
  // prec 3 the two zeros are skipped, 5 is kept and 1 remains: "1.5".
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  std::string out = std::to_string(v);
  if (!frac.empty()) out += "." + frac;
  return out;
}

}  // namespace

std::string FormatDuration(Duration d) {
  int64_t ns = d.count();
  bool neg = ns < 0;
  // Negating the smallest int64 would overflow, so one is added before the negation and given back
  // once the value is unsigned.
  uint64_t u = neg ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  std::string out;
  if (u < static_cast<uint64_t>(kNsPerSec)) {
    if (u == 0) return "0s";
    if (u < 1000) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000'000) {
      out = FracDigits(u, 3) + "µs";
    } else {
      out = FracDigits(u, 6) + "ms";
    }
  } else {
    uint64_t secs = u / kNsPerSec;
    uint64_t frac = u % kNsPerSec;
    // Seconds and fraction become one number with nine fractional digits. For 90.5s that is
    // 30500000000, printed as "30.5s", and the minute goes in front: "1m30.5s".
    std::string s = FracDigits(secs % 60 * kNsPerSec + frac, 9) + "s";
    uint64_t mins = secs / 60;
    if (mins > 0) {
      s = std::to_string(mins % 60) + "m" + s;
      // Minutes are already in the text when hours are added, even if they are zero: an hour
      // prints as "1h0m0s".
      uint64_t hrs = mins / 60;
      if (hrs > 0) s = std::to_string(hrs) + "h" + s;
    }
    out = s;
  }
  return neg ? "-" + out : out;
}

namespace {

// Go's quoting of a duration text in its errors: quotes and backslashes
// escaped, bytes outside printable ASCII as \x.. .
std::string QuoteDuration(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Go's algorithm, in whole nanoseconds: the integer part and the fraction's
// digits are integers, so "0.000000001s" is exactly 1ns.
Result<Duration> ParseDuration(std::string_view s) {
  // Quoted before parsing starts, because s is eaten from the front and the errors must show the
  // whole input.
  const std::string orig = QuoteDuration(s);
  auto bad = [&] { return Fail(Error::New("time: invalid duration " + orig)); };
  // 2^63 is one more than the largest int64. It is let through as a magnitude because the smallest
  // duration needs it; the positive case is narrowed at the end.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit. The sign is already gone, so "+0" and "-0"
  // pass too.
  if (s == "0") return Duration(0);
  if (s.empty()) return bad();
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return bad();
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // Tested before multiplying, so that v * 10 plus a digit still fits in 64 bits and the test
      // after it sees a true value.
      if (v > kLimit / 10) return bad();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return bad();
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      size_t j = 0;
      for (; j < s.size() && IsDigit(s[j]); ++j) {
        // Once the fraction is too long to hold, further digits are read but dropped. As scale
        // stops growing with f, the fraction is cut short and not made larger.
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // "1.s" and ".5s" are both fine, but a dot with no digit on either side is not a number.
    if (!pre && !post) return bad();
    // The unit is everything up to the next digit or dot, which is how "1h30m" falls into two
    // terms.
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !IsDigit(s[u])) ++u;
    if (u == 0) return Fail(Error::New("time: missing unit in duration " + orig));
    std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t mult;
    if (unit == "ns")
      mult = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs")  // U+00B5 and U+03BC
      mult = 1'000;
    else if (unit == "ms")
      mult = 1'000'000;
    else if (unit == "s")
      mult = 1'000'000'000;
    else if (unit == "m")
      mult = 60'000'000'000;
    else if (unit == "h")
      mult = 3'600'000'000'000;
    else
      return Fail(Error::New("time: unknown unit " + QuoteDuration(unit) + " in duration " + orig));
    // Dividing the limit avoids an overflow in the product, which is then at most 2^63.
    if (v > kLimit / mult) return bad();
    v *= mult;
    // For "1.5h", v is already 3.6e12, f is 5 and scale is 10, so 5 * 3.6e11 = 1.8e12 is added.
    if (f > 0) {
      // A double is exact enough here: at most 3.6e12 ns per unit of the fraction.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(mult) / scale));
      if (v > kLimit) return bad();
    }
    total += v;
    if (total > kLimit) return bad();
  }
  // Two's complement negation done unsigned: a total of 2^63 becomes the smallest int64 without a
  // signed overflow.
  if (neg) return Duration(static_cast<int64_t>(~total + 1));
  if (total > kLimit - 1) return bad();
  return Duration(static_cast<int64_t>(total));
}

// ---- calendar ----

int64_t DaysFromCivil(int y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last, where it shifts no other month.
  int64_t yy = static_cast<int64_t>(y) - (m <= 2 ? 1 : 0);
  int64_t era = FloorDiv(yy, 400);
  int64_t yoe = yy - era * 400;
  int64_t mp = (m + 9) % 12;
  // mp is 0 for March and 11 for February. The fraction gives the days before that month in the
  // pattern of 31 and 30 day months: 31 for April, 61 for May.
  int64_t doy = (153 * mp + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years, or 146097 days. For 1970-01-01, era is 4 and doe 135080, which add up to
  // 719468, so subtracting that makes this date day 0.
  return era * 146097 + doe - 719468;
}

CivilDate CivilFromDays(int64_t z) {
  z += 719468;
  int64_t era = FloorDiv(z, 146097);
  int64_t doe = z - era * 146097;
  // The inverse of DaysFromCivil. The leap days passed so far are taken out before dividing by
  // 365: for day 0, doe is 135080, and (135080 - 92 + 3) / 365 gives year 369 of the era. The last
  // term keeps an era's final day from counting as a year 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{static_cast<int>(y + (m <= 2 ? 1 : 0)), static_cast<int>(m), static_cast<int>(d)};
}

int DaysInMonth(int year, int month) {
  static constexpr int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Zero for a month that does not exist, which also keeps the table index in range.
  if (month < 1 || month > 12) return 0;
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kLen[month - 1];
}

// ---- Time ----

Time Time::FromUnix(int64_t sec, int32_t nsec, int32_t offset) {
  Time t;
  // Carries whole seconds out of nsec, which may be negative or above a second: 5 s and -1 ns
  // become 4 s and 999999999 ns.
  sec += FloorDiv(nsec, kNsPerSec);
  nsec = static_cast<int32_t>(nsec - FloorDiv(nsec, kNsPerSec) * kNsPerSec);
  t.sec_ = sec;
  t.nsec_ = nsec;
  t.offset_ = offset;
  return t;
}

Time Time::FromUnixMilli(int64_t ms) {
  return FromUnix(FloorDiv(ms, 1000), static_cast<int32_t>((ms - FloorDiv(ms, 1000) * 1000) * 1'000'000));
}

Time Time::FromSys(std::chrono::system_clock::time_point tp) {
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  return FromUnix(FloorDiv(ns, kNsPerSec), static_cast<int32_t>(ns - FloorDiv(ns, kNsPerSec) * kNsPerSec));
}

Time Time::Reading(const Time& wall, std::chrono::steady_clock::time_point mono) {
  Time t = wall;
  t.mono_ = std::chrono::duration_cast<std::chrono::nanoseconds>(mono.time_since_epoch()).count();
  if (t.mono_ == kNoMono) ++t.mono_;  // a nanosecond off rather than none
  return t;
}

Time Time::Wall() const {
  Time t = *this;
  t.mono_ = kNoMono;
  return t;
}

// Gives a wall-only time a monotonic reading by adding its wall distance from now to now, then
// puts its own offset back. A time that has a reading, the zero time, or a now without a reading
// leaves t as it was.
Time Anchored(const Time& t, const Time& now) {
  if (t.HasMono() || !now.HasMono() || t.IsZero()) return t;
  const Duration d = t.Sub(now.Wall());
  // Sub stops at these two values when the distance does not fit, so they cannot be taken as
  // exact.
  if (d == Duration::max() || d == Duration::min()) return t;  // too far to count
  return now.Add(d).WithOffset(t.Offset());
}

int64_t Time::UnixMilli() const { return sec_ * 1000 + nsec_ / 1'000'000; }
int64_t Time::UnixNano() const { return sec_ * kNsPerSec + nsec_; }

Time Time::Add(Duration d) const {
  int64_t ns = d.count();
  int64_t s = ns / kNsPerSec;
  // The sum may be negative or reach almost two seconds; FromUnix carries it. At 200000000 ns,
  // adding -0.5s gives -300000000, which becomes 700000000 in the second before.
  int64_t n = nsec_ + ns % kNsPerSec;
  Time t = FromUnix(sec_ + s, 0, offset_);
  t = FromUnix(t.sec_, static_cast<int32_t>(n), offset_);
  // A reading that would overflow is dropped, as Go does: the sum then
  // compares by wall.
  if (HasMono() && !__builtin_add_overflow(mono_, ns, &t.mono_) && t.mono_ != kNoMono) return t;
  // The overflow builtin stores the wrapped sum even when it reports failure, so it must be
  // cleared here.
  t.mono_ = kNoMono;
  return t;
}

Duration Time::Sub(const Time& u) const {
  constexpr Int128 kMax = std::numeric_limits<int64_t>::max();
  constexpr Int128 kMin = std::numeric_limits<int64_t>::min();
  // With a reading on both sides the wall clock is not consulted, so setting the clock between the
  // two does not change the result. Too large a distance is clamped.
  if (HasMono() && u.HasMono()) {
    const Int128 d = static_cast<Int128>(mono_) - u.mono_;
    return Duration(static_cast<int64_t>(std::clamp(d, kMin, kMax)));
  }
  Int128 ns = static_cast<Int128>(sec_ - u.sec_) * kNsPerSec + (nsec_ - u.nsec_);
  if (ns > kMax) return Duration(std::numeric_limits<int64_t>::max());
  if (ns < kMin) return Duration(std::numeric_limits<int64_t>::min());
  return Duration(static_cast<int64_t>(ns));
}

bool Time::Before(const Time& t) const {
  if (HasMono() && t.HasMono()) return mono_ < t.mono_;
  return sec_ < t.sec_ || (sec_ == t.sec_ && nsec_ < t.nsec_);
}

Time Time::Truncate(Duration d) const {
  if (d.count() <= 0) return Wall();
  // Measured from the zero time, as Go does.
  Int128 since = static_cast<Int128>(sec_ - kZeroSec) * kNsPerSec + nsec_;
  // The steps are laid out in UTC, as the offset is not added: 15:04 at +05:30 cut to the hour
  // gives 14:30.
  since -= since % d.count();
  Time t;
  t.sec_ = kZeroSec + static_cast<int64_t>(since / kNsPerSec);
  t.nsec_ = static_cast<int32_t>(since % kNsPerSec);
  t.offset_ = offset_;
  return t;
}

Time Time::WithOffset(int32_t offset) const {
  Time t = *this;
  t.offset_ = offset;
  return t;
}

// Keeps the offset for this instant and not the zone, so a later Add across a clock change still
// shows the old offset.
Time Time::In(const Zone& zone) const { return WithOffset(zone.OffsetAt(sec_)); }

namespace {
struct Fields {
  CivilDate date;
  int hour, min, sec, weekday, yday;
};
Fields Split(int64_t sec, int32_t offset) {
  // Shifting by the offset first lets the rest treat local time as if it were UTC.
  int64_t local = sec + offset;
  int64_t days = FloorDiv(local, 86400);
  int64_t rem = local - days * 86400;
  Fields f;
  f.date = CivilFromDays(days);
  f.hour = static_cast<int>(rem / 3600);
  f.min = static_cast<int>(rem % 3600 / 60);
  f.sec = static_cast<int>(rem % 60);
  // The remainder may be as low as -6. Adding 11, which is Thursday's 4 plus a week, keeps it
  // positive: day -1 gives 10 % 7 = 3, a Wednesday.
  f.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  f.yday = static_cast<int>(days - DaysFromCivil(f.date.year, 1, 1)) + 1;
  return f;
}
}  // namespace

int Time::Year() const { return Split(sec_, offset_).date.year; }
int Time::Month() const { return Split(sec_, offset_).date.month; }
int Time::Day() const { return Split(sec_, offset_).date.day; }
int Time::Hour() const { return Split(sec_, offset_).hour; }
int Time::Minute() const { return Split(sec_, offset_).min; }
int Time::Second() const { return Split(sec_, offset_).sec; }
int Time::Weekday() const { return Split(sec_, offset_).weekday; }
int Time::YearDay() const { return Split(sec_, offset_).yday; }

std::string Time::Format(std::string_view layout) const {
  Fields f = Split(sec_, offset_);
  std::string out;
  auto starts = [&](size_t i, std::string_view tok) { return layout.substr(i, tok.size()) == tok; };
  // Writes the offset, or Z for zero when z is set. The sign is written first so the divisions
  // work on a positive number: -19800 with a colon gives "-05:30".
  auto zone = [&](bool z, bool colon, bool hoursOnly) {
    if (z && offset_ == 0) {
      out += 'Z';
      return;
    }
    int32_t off = offset_;
    out += off < 0 ? '-' : '+';
    off = off < 0 ? -off : off;
    Pad(out, off / 3600, 2);
    if (hoursOnly) return;
    if (colon) out += ':';
    Pad(out, off % 3600 / 60, 2);
  };
  size_t i = 0;
  while (i < layout.size()) {
    // The first match wins, so a longer token must be tried before one it starts with: January
    // before Jan, 2006 and 15 before the single digits.
    if (starts(i, "January")) {
      out += kMonths[f.date.month - 1];
      i += 7;
    } else if (starts(i, "Jan")) {
      out += std::string_view(kMonths[f.date.month - 1]).substr(0, 3);
      i += 3;
    } else if (starts(i, "Monday")) {
      out += kDays[f.weekday];
      i += 6;
    } else if (starts(i, "Mon")) {
      out += std::string_view(kDays[f.weekday]).substr(0, 3);
      i += 3;
    } else if (starts(i, "MST")) {
      // Only an offset is stored and no zone name, so this prints digits such as +0000.
      zone(false, false, false);
      i += 3;
    } else if (starts(i, "2006")) {
      Pad(out, f.date.year, 4);
      i += 4;
    } else if (starts(i, "002")) {
      Pad(out, f.yday, 3);
      i += 3;
    } else if (starts(i, "01")) {
      Pad(out, f.date.month, 2);
      i += 2;
    } else if (starts(i, "02")) {
      Pad(out, f.date.day, 2);
      i += 2;
    } else if (starts(i, "03")) {
      // Hours 0 and 12 both show as 12, and 13 shows as 01.
      Pad(out, f.hour % 12 == 0 ? 12 : f.hour % 12, 2);
      i += 2;
    } else if (starts(i, "04")) {
      Pad(out, f.min, 2);
      i += 2;
    } else if (starts(i, "05")) {
      Pad(out, f.sec, 2);
      i += 2;
    } else if (starts(i, "06")) {
      Pad(out, f.date.year % 100, 2);
      i += 2;
    } else if (starts(i, "15")) {
      Pad(out, f.hour, 2);
      i += 2;
    } else if (starts(i, "_2")) {
      if (f.date.day < 10) out += ' ';
      out += std::to_string(f.date.day);
      i += 2;
    } else if (starts(i, "Z07:00")) {
      zone(true, true, false);
      i += 6;
    } else if (starts(i, "Z0700")) {
      zone(true, false, false);
      i += 5;
    } else if (starts(i, "-07:00")) {
      zone(false, true, false);
      i += 6;
    } else if (starts(i, "-0700")) {
      zone(false, false, false);
      i += 5;
    } else if (starts(i, "-07")) {
      zone(false, false, true);
      i += 3;
    } else if (starts(i, "PM")) {
      out += f.hour >= 12 ? "PM" : "AM";
      i += 2;
    } else if (starts(i, "pm")) {
      out += f.hour >= 12 ? "pm" : "am";
      i += 2;
    } else if ((layout[i] == '.' || layout[i] == ',') && i + 1 < layout.size() &&
               (layout[i + 1] == '0' || layout[i + 1] == '9') && (i == 0 || true)) {
      char digit = layout[i + 1];
      size_t j = i + 1;
      while (j < layout.size() && layout[j] == digit) ++j;
      // A run of zeros or nines right after seconds is a fraction.
      int n = static_cast<int>(j - i - 1);
      // Adding a second makes the text ten digits long with a leading 1 to cut off, which keeps
      // the leading zeros: 5000000 gives "005000000". Taking the first n digits truncates and does
      // not round.
      std::string frac = std::to_string(nsec_ + kNsPerSec).substr(1, n);
      if (digit == '9') {
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        // With nines the separator goes too when no digit is left; with zeros the full width
        // stays.
        if (!frac.empty()) out += layout[i] + frac;
      } else {
        out += layout[i] + frac;
      }
      i = j;
    } else if (starts(i, "1")) {
      out += std::to_string(f.date.month);
      i += 1;
    } else if (starts(i, "2")) {
      out += std::to_string(f.date.day);
      i += 1;
    } else if (starts(i, "3")) {
      out += std::to_string(f.hour % 12 == 0 ? 12 : f.hour % 12);
      i += 1;
    } else if (starts(i, "4")) {
      out += std::to_string(f.min);
      i += 1;
    } else if (starts(i, "5")) {
      out += std::to_string(f.sec);
      i += 1;
    } else {
      // The rest is copied as it stands. A literal digit from 1 to 5 never gets here, since each
      // is a token by itself.
      out += layout[i];
      i += 1;
    }
  }
  return out;
}

std::string Time::RFC3339() const { return Format("2006-01-02T15:04:05.999999999Z07:00"); }

namespace {
// Reads exactly n digits, with no sign or space allowed, and leaves out untouched on failure.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}
}  // namespace

Result<Time> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Fail(Error::New("time: cannot parse \"" + std::string(s) + "\" as RFC 3339")); };
  int y, mo, d, h, mi, se;
  // The length test comes before the fixed positions are read. Twenty characters is the shortest
  // form: nineteen up to the seconds, and a Z.
  if (!Digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, h) || s[13] != ':' ||
      !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se))
    return bad();
  // The month is checked before the day, whose limit depends on it. A leap second, written as 60,
  // is refused.
  if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || se > 59) return bad();
  size_t i = 19;
  int32_t nsec = 0;
  if (i < s.size() && s[i] == '.') {
    size_t j = i + 1;
    int n = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
      if (n < 9) nsec = nsec * 10 + (s[j] - '0');
      ++n;
      ++j;
    }
    if (n == 0 || n > 9) return bad();
    // Scales the digits read up to nanoseconds: ".25" leaves 25 after two digits, and seven more
    // factors of ten make 250000000.
    for (int k = n; k < 9; ++k) nsec *= 10;
    i = j;
  }
  int32_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!Digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !Digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return bad();
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  // The fields are local time, so the offset is subtracted to get the instant: 12:00 at +02:00 is
  // 10:00 UTC.
  int64_t local = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
  return Time::FromUnix(local - offset, nsec, offset);
}

Result<CivilDate> ParseDate(std::string_view s) {
  int y, m, d;
  if (s.size() != 10 || !Digits(s, 0, 4, y) || s[4] != '-' || !Digits(s, 5, 2, m) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m))
    return Fail(Error::New("time: not a date of the form 2006-01-02: \"" + std::string(s) + "\""));
  return CivilDate{y, m, d};
}

Result<int> ParseClock(std::string_view s) {
  int h, m;
  if (s.size() != 5 || !Digits(s, 0, 2, h) || s[2] != ':' || !Digits(s, 3, 2, m) || h > 23 || m > 59)
    return Fail(Error::New("time: not a time of day of the form 15:04: \"" + std::string(s) + "\""));
  // Minutes since midnight, from 0 to 1439: "15:04" gives 904.
  return h * 60 + m;
}

std::string FormatDate(const CivilDate& d) {
  std::string out;
  Pad(out, d.year, 4);
  out += '-';
  Pad(out, d.month, 2);
  out += '-';
  Pad(out, d.day, 2);
  return out;
}

// ---- zones ----

Time Zone::Date(int year, int month, int day, int hour, int min, int sec, int nsec) const {
  // Normalize month first, then let days and seconds carry.
  int64_t m0 = static_cast<int64_t>(month) - 1;
  // Months outside 1 to 12 move the year: month 14 is February of the next year, and month 0 is
  // December of the year before.
  int64_t y = year + FloorDiv(m0, 12);
  int m = static_cast<int>(m0 - FloorDiv(m0, 12) * 12) + 1;
  // Counting from the first of the month lets any day carry: day 0 is the last day of the month
  // before.
  int64_t local = (DaysFromCivil(static_cast<int>(y), m, 1) + day - 1) * 86400 + static_cast<int64_t>(hour) * 3600 +
                  static_cast<int64_t>(min) * 60 + sec + FloorDiv(nsec, kNsPerSec);
  int32_t ns = static_cast<int32_t>(nsec - FloorDiv(nsec, kNsPerSec) * kNsPerSec);
  // The offset depends on the instant, which is not known yet, so the local time is looked up as
  // if it were UTC and the guess is checked at the instant it leads to.
  int32_t off = OffsetAt(local);
  if (off != 0) {
    int32_t at = OffsetAt(local - off);
    if (at != off) off = at;
  }
  // The offset is looked up again because a local time skipped by a clock change lands past it. If
  // +01:00 becomes +02:00 at 01:00 UTC, 02:30 is taken at +01:00, gives 01:30 UTC and shows as
  // 03:30.
  return Time::FromUnix(local - off, ns, OffsetAt(local - off));
}

namespace {
class Fixed final : public Zone {
 public:
  Fixed(int32_t off, std::string name) : off_(off), name_(std::move(name)) {}
  int32_t OffsetAt(int64_t) const override { return off_; }
  std::string Name() const override { return name_; }

 private:
  int32_t off_;
  std::string name_;
};
}  // namespace

const Zone& UTCZone() {
  // Built at the first call and kept until the program ends, so the reference may be held on to.
  static const Fixed utc(0, "UTC");
  return utc;
}

std::unique_ptr<Zone> FixedZone(int32_t offset, std::string name) {
  return std::make_unique<Fixed>(offset, std::move(name));
}

}  // namespace orvane::base
