/*
 * Pins down the exact behaviour of durations, instants, layouts, calendar dates and fixed zones,
 * largely through tables of an input and its expected text or value. Writers and parsers are
 * checked against each other, so a change to one side of a format shows up as a broken round trip.
 * Two tests build clock readings by hand, giving the wall and the monotonic part different steps,
 * so they can tell which of the two an operation used. No test here reads a real clock or the
 * system's zone, so results don't depend on the machine or the moment of the run.
 */
#include "internal/base/time.h"
#include "internal/base/time_layouts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

namespace orvane::base {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Once a larger unit is written the smaller ones follow even when zero, so an hour is "1h0m0s",
// while below one second a single smaller unit is picked ("500ms", "1.5µs"). The smallest int64 is
// the edge case: its magnitude is one more than the largest int64, so it can't be negated in
// signed arithmetic, and its text must end in 808 where the maximum ends in 807.
TEST(BaseDuration, FormatLikeGo) {
  struct Case {
    Duration d;
    const char* text;
  };
  const Case cases[] = {
      {Duration(0), "0s"},
      {seconds(15), "15s"},
      {minutes(3), "3m0s"},
      {hours(1), "1h0m0s"},
      {milliseconds(1500), "1.5s"},
      {milliseconds(500), "500ms"},
      {minutes(90), "1h30m0s"},
      {hours(2) + minutes(45) + milliseconds(30500), "2h45m30.5s"},
      {seconds(-2), "-2s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(1500), "1.5µs"},
      {nanoseconds(1'500'000), "1.5ms"},
      {nanoseconds(1'000'000'001), "1.000000001s"},
      {Duration(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
      {Duration(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.text);
}

// Fractions are allowed on any unit shown and are exact here: 2.3h is 138 minutes, and 1.1m is 66
// seconds. Digits may be absent on one side of the point, but not on both; ".s" is among the
// refusals in the next test. The most negative count is accepted although the same digits without
// the minus sign overflow.
TEST(BaseDuration, ParseAcceptsGoSyntax) {
  struct Case {
    const char* text;
    Duration d;
  };
  const Case cases[] = {
      {"0", Duration(0)},
      {"+0", Duration(0)},
      {"-0", Duration(0)},
      {"0s", Duration(0)},
      {"5s", seconds(5)},
      {"1.5s", milliseconds(1500)},
      {".5s", milliseconds(500)},
      {"5.s", seconds(5)},
      {"1.7s", milliseconds(1700)},
      {"1h30m", minutes(90)},
      {"1m30s", seconds(90)},
      {"700ms", milliseconds(700)},
      {"2h", hours(2)},
      {"-2m", minutes(-2)},
      {"+3h", hours(3)},
      {"1ns", nanoseconds(1)},
      {"1us", nanoseconds(1000)},
      {"1\u00b5s", nanoseconds(1000)},  // micro sign
      {"1\u03bcs", nanoseconds(1000)},  // Greek mu
      {"0.000000001s", nanoseconds(1)},
      {"1.0000000009s", seconds(1)},  // below a nanosecond is cut off
      {"2.3h", minutes(138)},
      {"1h1.1m", hours(1) + seconds(66)},
      {"3h0m0.5s", hours(3) + milliseconds(500)},
      {"9223372036854775807ns", Duration(std::numeric_limits<int64_t>::max())},
      {"-9223372036854775808ns", Duration(std::numeric_limits<int64_t>::min())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = ParseDuration(c.text);
    // Stops this test before the result is dereferenced, and prints the parser's message for the
    // traced input.
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_EQ(*d, c.d);
  }
}

// The message texts are part of the contract, not just the refusal. A unit runs up to the next
// digit or point: "5 s" has the unit " s" with its space, "1e3s" stops at "e", and "1.5.5s" has an
// empty unit after 1.5, hence "missing unit". Bytes outside ASCII are quoted as \x escapes.
// 3000000h fails on range, since an int64 of nanoseconds ends a little after 2562047h.
TEST(BaseDuration, ParseRefusesWithGoMessages) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "time: invalid duration \"\""},
      {"-", "time: invalid duration \"-\""},
      {"s", "time: invalid duration \"s\""},
      {".s", "time: invalid duration \".s\""},
      {"5", "time: missing unit in duration \"5\""},
      {"00", "time: missing unit in duration \"00\""},
      {"1h5", "time: missing unit in duration \"1h5\""},
      {"1.5.5s", "time: missing unit in duration \"1.5.5s\""},
      {"5d", "time: unknown unit \"d\" in duration \"5d\""},
      {"5 s", "time: unknown unit \" s\" in duration \"5 s\""},
      {"1e3s", "time: unknown unit \"e\" in duration \"1e3s\""},
      {"5S", "time: unknown unit \"S\" in duration \"5S\""},
      {"5\xc3\xa9", "time: unknown unit \"\\xc3\\xa9\" in duration \"5\\xc3\\xa9\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"-9223372036854775809ns", "time: invalid duration \"-9223372036854775809ns\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = ParseDuration(c.text);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().Text(), c.message);
  }
}

// A default Time and the parsed text of year 1 must be the same state, so a zero time survives
// being stored as text. The Unix epoch is an ordinary instant and must not count as zero.
TEST(BaseTime, ZeroTime) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.RFC3339(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.Year(), 1);
  EXPECT_EQ(zero.Month(), 1);
  EXPECT_EQ(zero.Day(), 1);
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
  EXPECT_TRUE(zero.Before(Time::FromUnix(0)));
  auto parsed = ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->IsZero());
}

TEST(BaseTime, RFC3339Writing) {
  struct Case {
    Time t;
    const char* text;
  };
  // The same instant is shown at several offsets. At -03:30 the time 02:40 goes back past midnight
  // to 23:10 the day before, and the sign is written once for hours and minutes together.
  const int64_t base = 1710038400;  // 2024-03-10T02:40:00Z
  const Case cases[] = {
      {Time::FromUnix(base), "2024-03-10T02:40:00Z"},
      {Time::FromUnix(base, 500'000'000), "2024-03-10T02:40:00.5Z"},
      {Time::FromUnix(base, 123'456'789), "2024-03-10T02:40:00.123456789Z"},
      {Time::FromUnix(base, 1'000), "2024-03-10T02:40:00.000001Z"},
      {Time::FromUnix(base, 0, 7 * 3600), "2024-03-10T09:40:00+07:00"},
      {Time::FromUnix(base, 0, -5 * 3600), "2024-03-09T21:40:00-05:00"},
      {Time::FromUnix(base, 0, -(3 * 3600 + 1800)), "2024-03-09T23:10:00-03:30"},
      {Time::FromUnix(0), "1970-01-01T00:00:00Z"},
      {Time::FromUnix(-1, 999'999'999), "1969-12-31T23:59:59.999999999Z"},
      {Time::FromUnixMilli(-1), "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.t.RFC3339(), c.text);
}

// Parsing keeps the offset that was written, while the seconds are those of the UTC instant: the
// first three rows differ in their local time and offset but share 1710038400.
TEST(BaseTime, RFC3339Reading) {
  struct Case {
    const char* text;
    int64_t unix;
    int32_t nsec;
    // Seconds east of UTC, so -05:00 is -18000.
    int32_t offset;
  };
  const Case cases[] = {
      {"2024-03-10T02:40:00Z", 1710038400, 0, 0},
      {"2024-03-10T09:40:00.5+07:00", 1710038400, 500'000'000, 25200},
      {"2024-03-09T21:40:00.123456789-05:00", 1710038400, 123'456'789, -18000},
      {"2024-03-10T02:40:00.1Z", 1710038400, 100'000'000, 0},
      {"2024-02-29T23:59:59Z", 1709251199, 0, 0},
      {"1969-12-31T23:59:59.999999999Z", -1, 999'999'999, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = ParseRFC3339(c.text);
    ASSERT_TRUE(t) << t.error().Text();
    EXPECT_EQ(t->Unix(), c.unix);
    EXPECT_EQ(t->Nanosecond(), c.nsec);
    EXPECT_EQ(t->Offset(), c.offset);
    // This holds because the fractions in the table have no trailing zeros; the writer would drop
    // them, and ".50" would come back as ".5".
    EXPECT_EQ(t->RFC3339(), c.text);  // written back the same
  }
  // Near misses that must be refused instead of being carried over as Zone::Date does: 30
  // February, hour 24, second 60, an offset of 24 hours, and text left over after the zone.
  const char* bad[] = {
      "2024-03-10T02:40:00.1234567891Z",  // ten fraction digits
      "2024-03-10T02:40:00.Z",
      "2024-03-10T02:40:00",  // no zone
      "2024-03-10 02:40:00Z",
      "2024-02-30T00:00:00Z",
      "2023-02-29T00:00:00Z",
      "2024-13-01T00:00:00Z",
      "2024-03-10T24:00:00Z",
      "2024-03-10T23:60:00Z",
      "2024-03-10T23:59:60Z",
      "2024-3-10T02:40:00Z",
      "2024-03-10T02:40:00+0700",
      "2024-03-10T02:40:00+07",
      "2024-03-10T02:40:00+24:00",
      "2024-03-10T02:40:00Zjunk",
      "",
  };
  for (const char* b : bad) EXPECT_FALSE(ParseRFC3339(b)) << b;
}

TEST(BaseTime, Layouts) {
  // Sunday 2024-03-10 14:05:09.042 at +07:00.
  const Time t = Time::FromUnix(1710054309, 42'000'000, 7 * 3600);
  struct Case {
    const char* layout;
    const char* text;
  };
  // Longer elements must win over their prefixes: "Monday" is not "Mon" followed by "day", and
  // "002" is the day of the year (31 + 29 + 10 = 70), not a padded day of the month.
  const Case cases[] = {
      {"2006-01-02", "2024-03-10"},
      {"15:04:05", "14:05:09"},
      {"02/01/2006", "10/03/2024"},
      {"2006/01/02 15:04:05", "2024/03/10 14:05:09"},
      {"2006-01-02 15:04:05", "2024-03-10 14:05:09"},
      {"Mon Jan _2", "Sun Mar 10"},
      {"Monday, January 2", "Sunday, March 10"},
      {"3:04PM", "2:05PM"},
      {"15:04:05.000", "14:05:09.042"},
      {"15:04:05.999", "14:05:09.042"},
      {"05.999999999", "09.042"},
      {"-0700", "+0700"},
      {"Z07:00", "+07:00"},
      {"06 002", "24 070"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.Format(c.layout), c.text) << c.layout;
  // At offset zero the two zone elements differ: the one starting with Z writes "Z", the other
  // still writes digits.
  EXPECT_EQ(Time::FromUnix(1710054309).Format("Z07:00 -07:00"), "Z +00:00");
  // A fraction of zeros in the layout has a fixed width, so a whole second still gets ".000".
  EXPECT_EQ(Time::FromUnix(1710054309).Format("15:04:05.000"), "07:05:09.000");
}

TEST(BaseTime, NamedLayouts) {
  // What each name promises, on the same Sunday 2024-03-10 14:05:09.042 at +07:00.
  const Time t = Time::FromUnix(1710054309, 42'000'000, 7 * 3600);
  const std::pair<std::string_view, const char*> cases[] = {
      {layout::Date, "2024-03-10"},
      {layout::Month, "2024-03"},
      {layout::Clock, "14:05"},
      {layout::ClockSeconds, "14:05:09"},
      {layout::DateClock, "2024-03-10 14:05:09"},
      {layout::FileStamp, "20240310-140509"},
      {layout::FileStampMinutes, "20240310-1405"},
      {layout::DayMonthYear, "10/03/2024"},
      {layout::DayMonth, "10/03"},
      {layout::MonthYear, "03/2024"},
      {layout::RFC3339Seconds, "2024-03-10T14:05:09+07:00"},
      {layout::MailDate, "Sun, 10 Mar 2024 14:05:09 +0700"},
      {layout::LogTime, "2024-03-10 14:05:09.042 +0700"},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(t.Format(name), text) << name;
  // "GMT" in this layout is literal text and converts nothing. Without UTC() the line would show
  // 14:05:09 and still claim GMT.
  EXPECT_EQ(t.UTC().Format(layout::HTTPDate), "Sun, 10 Mar 2024 07:05:09 GMT");
  EXPECT_EQ(t.UTC().Format(layout::RFC3339Seconds), "2024-03-10T07:05:09Z");
}

TEST(BaseTime, ArithmeticAndComparison) {
  // The 0.9 s fraction makes both directions cross a second: adding 0.2 s has to carry into 1001.1
  // s, which is 16 minutes 41.1 seconds after the epoch.
  const Time t = Time::FromUnix(1'000, 900'000'000);
  EXPECT_EQ(t.Add(milliseconds(200)).RFC3339(), "1970-01-01T00:16:41.1Z");
  EXPECT_EQ(t.Add(milliseconds(-1000)).RFC3339(), "1970-01-01T00:16:39.9Z");
  EXPECT_EQ(t.Add(milliseconds(200)).Sub(t), milliseconds(200));
  EXPECT_EQ(t.Sub(t.Add(hours(1))), hours(-1));
  // The zero time is further away than a duration can hold.
  EXPECT_EQ(t.Sub(Time()), Duration(std::numeric_limits<int64_t>::max()));
  // Saturation keeps the sign, so an overflowing difference still tells which time was earlier.
  EXPECT_EQ(Time().Sub(t), Duration(std::numeric_limits<int64_t>::min()));
  EXPECT_TRUE(t.Before(t.Add(Duration(1))));
  EXPECT_TRUE(t.Add(Duration(1)).After(t));
  EXPECT_FALSE(t.Before(t));
  // Equal compares instants, whatever zone they are shown in.
  EXPECT_TRUE(t.Equal(t.WithOffset(3600)));
  EXPECT_TRUE(t == t.WithOffset(-3600));
  EXPECT_EQ(t.WithOffset(3600).UTC().Offset(), 0);
  EXPECT_EQ(t.UnixMilli(), 1'000'900);
  EXPECT_EQ(t.UnixNano(), 1'000'900'000'000);
  // Negative milliseconds round down, not toward zero: -1500 ms is second -2 plus 500,000,000 ns,
  // which keeps the nanosecond part non-negative.
  EXPECT_EQ(Time::FromUnixMilli(-1500).Unix(), -2);
  EXPECT_EQ(Time::FromUnixMilli(-1500).Nanosecond(), 500'000'000);
}

// Two readings of a clock whose wall clock was set 40 s back between them,
// 1 s apart in elapsed time.
TEST(BaseTime, MonotonicReadingsMeasureElapsedTime) {
  using std::chrono::steady_clock;
  const Time wall = Time::FromUnix(1710054309, 0, 7 * 3600);
  const steady_clock::time_point mono(hours(1000));
  const Time a = Time::Reading(wall, mono);
  // By wall this is 39 s before a, by the monotonic clock 1 s after it, so the sign of a
  // difference shows which reading was used.
  const Time b = Time::Reading(wall.Add(seconds(-39)), mono + seconds(1));
  EXPECT_TRUE(a.HasMono());
  EXPECT_FALSE(wall.HasMono());

  // Between readings: elapsed time.
  EXPECT_EQ(b.Sub(a), seconds(1));
  EXPECT_EQ(a.Sub(b), seconds(-1));
  EXPECT_TRUE(a.Before(b));
  EXPECT_TRUE(b.After(a));
  EXPECT_FALSE(b.Before(a));
  // With a time that has no reading, or with the readings dropped: by wall.
  EXPECT_EQ(b.Sub(a.Wall()), seconds(-39));
  EXPECT_EQ(b.Wall().Sub(a), seconds(-39));
  EXPECT_TRUE(b.Before(wall));
  EXPECT_TRUE(b.Wall().Before(a.Wall()));
  EXPECT_FALSE(a.Wall().HasMono());

  // What keeps the reading and what drops it.
  struct Case {
    const char* name;
    Time t;
    // Whether the result must still carry a monotonic reading.
    bool kept;
  };
  // Truncate drops the reading even when a duration of 0 leaves the instant alone. In the last row
  // the reading stands 1 s below the largest value, so adding an hour can't be represented; the
  // reading is given up and the sum goes on by wall alone.
  const Case cases[] = {
      {"Add", a.Add(minutes(5)), true},
      {"Add back", a.Add(-minutes(5)), true},
      {"WithOffset", a.WithOffset(-3600), true},
      {"UTC", a.UTC(), true},
      {"In", a.In(UTCZone()), true},
      {"Truncate", a.Truncate(seconds(1)), false},
      {"Truncate 0", a.Truncate(Duration(0)), false},
      {"Wall", a.Wall(), false},
      {"parsed", ParseRFC3339(a.RFC3339()).value(), false},
      {"FromUnix", Time::FromUnix(a.Unix(), a.Nanosecond()), false},
      {"a far Add", Time::Reading(wall, steady_clock::time_point(Duration::max() - seconds(1))).Add(hours(1)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.t.HasMono(), c.kept);
  }
  // A kept reading moves with the sum: b plus 4 s is 5 s after a whatever
  // the wall clock did.
  EXPECT_EQ(b.Add(seconds(4)).Sub(a), seconds(5));
  EXPECT_EQ(b.WithOffset(3600).Sub(a.UTC()), seconds(1));
  // Writing shows the wall reading.
  EXPECT_EQ(b.RFC3339(), "2024-03-10T14:04:30+07:00");
  EXPECT_EQ(b.Unix(), 1710054309 - 39);

  // Equal and == ask for the same instant as shown: the wall readings.
  const Time c = Time::Reading(wall.Add(seconds(-39)), mono + seconds(7));
  EXPECT_TRUE(b == c);
  EXPECT_TRUE(b.Equal(c));
  // b and c show the same second but were taken 6 s apart, so they are equal and ordered at once.
  // Code that takes "not before and not after" to mean == would go wrong here.
  EXPECT_TRUE(b.Before(c));
  EXPECT_FALSE(a == Time::Reading(wall.Add(seconds(1)), mono));
  EXPECT_TRUE(a == wall);

  // Differences of readings saturate like those of wall times.
  const Time earliest = Time::Reading(wall, steady_clock::time_point(Duration::min() + seconds(1)));
  // Both share one wall time, so a difference by wall would be 0; the limits can come only from
  // the monotonic readings. The 1 s margin also keeps the earliest reading away from INT64_MIN,
  // which marks a time without one.
  const Time latest = Time::Reading(wall, steady_clock::time_point(Duration::max() - seconds(1)));
  EXPECT_EQ(latest.Sub(earliest), Duration::max());
  EXPECT_EQ(earliest.Sub(latest), Duration::min());
}

// A stored time anchored to a reading: afterwards elapsed time counts, and a
// step of the wall clock leaves its distance be.
TEST(BaseTime, AnchoredTimesCountElapsedTime) {
  using std::chrono::steady_clock;
  const Time wall = Time::FromUnix(1710054309, 0, 7 * 3600);
  const Time now = Time::Reading(wall, steady_clock::time_point(hours(1000)));
  const Time stored = ParseRFC3339("2024-03-10T14:10:09+07:00").value();  // 5 minutes on
  // The stored time is 5 minutes ahead of now by wall, so its reading becomes 1000 hours and 5
  // minutes.
  const Time a = Anchored(stored, now);
  EXPECT_TRUE(a.HasMono());
  EXPECT_EQ(a, stored);
  EXPECT_EQ(a.RFC3339(), stored.RFC3339());
  EXPECT_EQ(a.Sub(now), minutes(5));
  // Ten seconds later, with the wall clock set two hours back.
  const Time later = Time::Reading(wall.Add(seconds(10) - hours(2)), steady_clock::time_point(hours(1000) + seconds(10)));
  // The readings are 1000 h 5 min and 1000 h 10 s, which leaves 4 min 50 s despite the step back.
  EXPECT_EQ(a.Sub(later), minutes(5) - seconds(10));
  EXPECT_TRUE(later.Before(a));
  EXPECT_EQ(stored.Sub(later), minutes(5) - seconds(10) + hours(2));  // unanchored: by wall
  // What stays as it is.
  EXPECT_TRUE(Anchored(Time(), now).IsZero());
  EXPECT_FALSE(Anchored(Time(), now).HasMono());
  // Here now is a plain wall time, so there is no reading to anchor to.
  EXPECT_FALSE(Anchored(stored, wall).HasMono());
  // later already has a reading, which must not be replaced by one worked out from its stepped
  // wall time.
  EXPECT_EQ(Anchored(later, now).Sub(a), later.Sub(a));
}

TEST(BaseTime, TruncateFromTheZeroTime) {
  const Time t = Time::FromUnix(1710054309, 42'000'000, 7 * 3600);  // 07:05:09.042Z
  EXPECT_EQ(t.Truncate(hours(1)).RFC3339(), "2024-03-10T14:00:00+07:00");
  EXPECT_EQ(t.Truncate(seconds(1)).RFC3339(), "2024-03-10T14:05:09+07:00");
  EXPECT_EQ(t.Truncate(minutes(10)).RFC3339(), "2024-03-10T14:00:00+07:00");
  // A day is counted in UTC, not in the shown zone, as Go does.
  EXPECT_EQ(t.Truncate(hours(24)).RFC3339(), "2024-03-10T07:00:00+07:00");
  EXPECT_EQ(t.Truncate(Duration(0)), t);
  EXPECT_EQ(t.Truncate(Duration(0)).Offset(), t.Offset());
  EXPECT_EQ(t.Truncate(Duration(-5)).Nanosecond(), t.Nanosecond());
}

TEST(BaseTime, CalendarFields) {
  const Time sunday = Time::FromUnix(1710054309, 0, 7 * 3600);
  EXPECT_EQ(sunday.Weekday(), 0);
  EXPECT_EQ(sunday.YearDay(), 70);
  EXPECT_EQ(sunday.Hour(), 14);
  EXPECT_EQ(sunday.Minute(), 5);
  EXPECT_EQ(sunday.Second(), 9);
  EXPECT_EQ(Time::FromUnix(0).Weekday(), 4);  // a Thursday
  // One second before the epoch belongs to Wednesday, so the day number has to be rounded down;
  // division toward zero would give Thursday.
  EXPECT_EQ(Time::FromUnix(-1).Weekday(), 3);
  EXPECT_EQ(Time::FromUnix(1735603200).YearDay(), 366);  // 2024-12-31
}

TEST(BaseCivil, DaysAndDates) {
  EXPECT_EQ(DaysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(DaysFromCivil(1969, 12, 31), -1);
  EXPECT_EQ(DaysFromCivil(2000, 3, 1), 11017);
  // This day number times 86400 is -62135596800, the second of the zero time.
  EXPECT_EQ(DaysFromCivil(1, 1, 1), -719162);
  // The range runs from before year 1 to beyond year 4000, so negative day counts and century leap
  // years are covered. The step of 997 days samples it about 1,600 times, at shifting places in
  // the year.
  for (int64_t d = -800'000; d <= 800'000; d += 997) {
    CivilDate c = CivilFromDays(d);
    ASSERT_EQ(DaysFromCivil(c.year, c.month, c.day), d);
    ASSERT_GE(c.day, 1);
    ASSERT_LE(c.day, DaysInMonth(c.year, c.month));
  }
  struct Month {
    int year, month, days;
  };
  // 1900 and 2000 separate the century rule from the 400-year rule. A month outside 1 to 12 gives
  // 0 days.
  const Month months[] = {{2024, 2, 29}, {2023, 2, 28},  {1900, 2, 28}, {2000, 2, 29},
                          {2024, 4, 30}, {2024, 12, 31}, {2024, 0, 0},  {2024, 13, 0}};
  for (const auto& m : months) EXPECT_EQ(DaysInMonth(m.year, m.month), m.days) << m.year << "-" << m.month;
}

TEST(BaseCivil, ParseDateAndClock) {
  auto d = ParseDate("2024-02-29");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (CivilDate{2024, 2, 29}));
  EXPECT_EQ(FormatDate(*d), "2024-02-29");
  // The year is padded to four digits, the width ParseDate insists on ("24-02-01" is refused
  // below).
  EXPECT_EQ(FormatDate({987, 1, 2}), "0987-01-02");
  // Order goes by year, then month, then day, so the smaller day number in February doesn't
  // matter.
  EXPECT_LT((CivilDate{2024, 1, 31}), (CivilDate{2024, 2, 1}));
  for (const char* bad :
       {"2023-02-29", "2024-2-01", "2024-02-1", "2024/02/01", "2024-02-01 ", "24-02-01", "2024-00-10", ""})
    EXPECT_FALSE(ParseDate(bad)) << bad;

  struct Clock {
    const char* text;
    int minutes;
  };
  const Clock clocks[] = {{"00:00", 0}, {"08:30", 510}, {"23:59", 1439}};
  for (const auto& c : clocks) {
    auto m = ParseClock(c.text);
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(*m, c.minutes);
  }
  // 24:00 is refused as text, though Zone::Date accepts hour 24 and carries it into the next day.
  for (const char* bad : {"24:00", "9:00", "09:60", "0900", "09:00:00", ""}) EXPECT_FALSE(ParseClock(bad)) << bad;
}

TEST(BaseZone, FixedZones) {
  auto plus7 = FixedZone(7 * 3600, "ICT");
  EXPECT_EQ(plus7->Name(), "ICT");
  EXPECT_EQ(plus7->Date(2024, 5, 1, 8, 0, 0).RFC3339(), "2024-05-01T08:00:00+07:00");
  EXPECT_EQ(UTCZone().Date(2024, 5, 1, 8, 0, 0, 5).RFC3339(), "2024-05-01T08:00:00.000000005Z");
  // Out-of-range fields carry over, as Go's time.Date does.
  EXPECT_EQ(UTCZone().Date(2024, 13, 1, 0, 0, 0).RFC3339(), "2025-01-01T00:00:00Z");
  // Day 0 is the day before the 1st, which gives the last day of February, here the 29th of a leap
  // year.
  EXPECT_EQ(UTCZone().Date(2024, 3, 0, 0, 0, 0).RFC3339(), "2024-02-29T00:00:00Z");
  EXPECT_EQ(UTCZone().Date(2024, 1, 31, 24, 0, 0).RFC3339(), "2024-02-01T00:00:00Z");
  EXPECT_EQ(UTCZone().Date(2024, 1, 1, 0, -1, 0).RFC3339(), "2023-12-31T23:59:00Z");
  // A negative nanosecond borrows through every larger field, back into the previous year.
  EXPECT_EQ(UTCZone().Date(2024, 1, 1, 0, 0, 0, -1).RFC3339(), "2023-12-31T23:59:59.999999999Z");
  EXPECT_EQ(Time::FromUnix(0).In(*plus7).Hour(), 7);
}

}  // namespace
}  // namespace orvane::base
