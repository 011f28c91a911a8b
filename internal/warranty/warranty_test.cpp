#include "internal/warranty/warranty.h"
#include "tests/peers/os.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include "internal/base/group_reader_test.h"

namespace orvane::warranty {
namespace {

const auto kPlus7 = base::FixedZone(7 * 3600, "+07");

base::Time At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return kPlus7->Date(y, mo, d, h, mi, s); }

std::string Day(const base::Time& t) { return t.IsZero() ? "zero" : t.Format("2006-01-02 15:04 -07:00"); }

TEST(AddMonths, CalendarDates) {
  struct Case {
    base::CivilDate from;
    int64_t n;
    base::CivilDate want;
  };
  const Case cases[] = {
      {{2023, 8, 31}, 6, {2024, 3, 1}},     // February has no 31st
      {{2024, 5, 15}, 24, {2026, 5, 15}},   // whole years
      {{2023, 1, 31}, 1, {2023, 3, 1}},     // into a short February
      {{2024, 1, 31}, 1, {2024, 3, 1}},     // a leap February has no 31st either
      {{2024, 1, 29}, 1, {2024, 2, 29}},    // but it has a 29th
      {{2024, 2, 29}, 12, {2025, 3, 1}},    // leap day into a plain year
      {{2024, 2, 29}, 48, {2028, 2, 29}},   // leap day into a leap year
      {{2023, 12, 31}, 11, {2024, 12, 1}},  // November has 30 days
      {{2023, 11, 15}, 3, {2024, 2, 15}},   // across the year end
      {{2023, 10, 31}, 2, {2023, 12, 31}},  // December has 31 days
      {{2023, 10, 31}, 1, {2023, 12, 1}},   // November has not
      {{2024, 3, 1}, 36, {2027, 3, 1}},    {{2024, 1, 15}, -1, {2023, 12, 15}}, {{2024, 5, 15}, 0, {2024, 5, 15}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::FormatDate(AddMonths(c.from, c.n)), base::FormatDate(c.want))
        << base::FormatDate(c.from) << " + " << c.n;
  }
}

TEST(AddMonths, HugeCountsDoNotOverflow) {
  // Unchecked settings may carry any count; the answer only has to be a date.
  auto ahead = AddMonths(base::CivilDate{2024, 1, 31}, INT64_MAX);
  EXPECT_GT(ahead.year, 2024);
  auto back = AddMonths(base::CivilDate{2024, 1, 31}, INT64_MIN);
  EXPECT_LT(back.year, 2024);
}

TEST(AddMonths, TimeIsMidnightInTheZone) {
  // The day's own date counts, not the time of day.
  EXPECT_EQ(Day(AddMonths(At(2023, 8, 31, 23, 59), 6, *kPlus7)), "2024-03-01 00:00 +07:00");
  EXPECT_EQ(Day(AddMonths(At(2024, 5, 15, 0, 0), 24, base::UTCZone())), "2026-05-15 00:00 +00:00");
}

TEST(DaysLeft, CalendarDaysOnly) {
  struct Case {
    const char* name;
    base::Time day, now;
    int64_t want;
  };
  const Case cases[] = {
      {"tomorrow early in the day", At(2027, 1, 31), At(2027, 1, 30, 0, 0, 0), 1},
      {"tomorrow late in the day", At(2027, 1, 31), At(2027, 1, 30, 23, 59, 59), 1},
      {"today", At(2027, 1, 30), At(2027, 1, 30, 12, 0), 0},
      {"yesterday", At(2027, 1, 29), At(2027, 1, 30, 0, 0, 1), -1},
      {"a month ahead", At(2027, 3, 1), At(2027, 1, 30, 8, 0), 30},
      {"across a leap day", At(2024, 3, 1), At(2024, 2, 28, 9, 0), 2},
      // Each time's date in its own offset: 2027-01-30 20:00 UTC is already
      // the 31st at +07:00, so the day is 0 days away from the UTC date.
      {"own offsets", At(2027, 1, 31), base::UTCZone().Date(2027, 1, 30, 20, 0, 0), 1},
      {"same instant, other offset", At(2027, 1, 31), At(2027, 1, 31, 3, 0).UTC(), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(DaysLeft(c.day, c.now), c.want) << c.name;
}

TEST(Settings, Problem) {
  const base::Time now = At(2026, 6, 15, 10, 0);
  struct Case {
    const char* name;
    Settings s;
    std::string want;
  };
  const Case cases[] = {
      {"empty settings", {}, ""},
      {"bought today", {"2026-06-15", 24, 12, 36}, ""},
      {"first day of 2000", {"2000-01-01", 0, 0, 0}, ""},
      {"bounds", {"", 120, 120, 120}, ""},
      {"replace 6", {"", 0, 0, 6}, ""},
      {"bought in 1999", {"1999-12-31", 0, 0, 0}, "upsBought"},
      {"bought tomorrow", {"2026-06-16", 0, 0, 0}, "upsBought"},
      {"not a real day", {"2026-02-30", 0, 0, 0}, "upsBought"},
      {"another layout", {"15/06/2026", 0, 0, 0}, "upsBought"},
      {"ups months negative", {"", -1, 0, 0}, "upsMonths"},
      {"ups months 121", {"", 121, 0, 0}, "upsMonths"},
      {"battery months 121", {"", 0, 121, 0}, "batteryMonths"},
      {"replace 5", {"", 0, 0, 5}, "replaceMonths"},
      {"replace 121", {"", 0, 0, 121}, "replaceMonths"},
      {"replace negative", {"", 0, 0, -6}, "replaceMonths"},
      {"first failing field wins", {"2030-01-01", 500, 500, 5}, "upsBought"},
      {"months before replace", {"", 0, 500, 5}, "batteryMonths"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.s.Problem(now), c.want) << c.name;

  // "After now" is now's own date: just after midnight at +07:00 the new day
  // is today, although it is still the day before in UTC.
  Settings bought{"2026-06-16", 12, 0, 0};
  EXPECT_EQ(bought.Problem(At(2026, 6, 16, 0, 5)), "");
  EXPECT_EQ(bought.Problem(At(2026, 6, 15, 23, 55)), "upsBought");
}

TEST(Settings, Sanitized) {
  struct Case {
    const char* name;
    Settings in, want;
  };
  const Case cases[] = {
      {"valid stays", {"2024-05-15", 24, 12, 48}, {"2024-05-15", 24, 12, 48}},
      // Neither the year nor the future is a matter for the sanitizer.
      {"1999 kept", {"1999-12-31", 0, 0, 0}, {"1999-12-31", 0, 0, 0}},
      {"future kept", {"2999-01-01", 0, 0, 0}, {"2999-01-01", 0, 0, 0}},
      {"no date emptied", {"2024-02-30", 0, 0, 0}, {"", 0, 0, 0}},
      {"padded date emptied", {" 2024-05-15", 0, 0, 0}, {"", 0, 0, 0}},
      {"months out of range", {"", -1, 121, 0}, {"", 0, 0, 0}},
      {"replace 5 is the default", {"", 0, 0, 5}, {"", 0, 0, 0}},
      {"replace 121 is the default", {"", 0, 0, 121}, {"", 0, 0, 0}},
      {"replace 6 stays", {"", 0, 0, 6}, {"", 0, 0, 6}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.in.Sanitized(), c.want) << c.name;
    EXPECT_EQ(c.in.Sanitized().Sanitized(), c.want) << c.name;
  }
  EXPECT_EQ((Settings{"", 0, 0, 5}).Sanitized().Replace(), 36);
  EXPECT_EQ((Settings{"", 0, 0, 48}).Replace(), 48);
}

TEST(Settings, Dates) {
  struct Case {
    const char* name;
    Settings s;
    std::string installed;
    std::string ups, battery, replace;
  };
  const Case cases[] = {
      {"all known",
       {"2024-05-15", 24, 12, 0},
       "2024-03-01",
       "2026-05-15 00:00 +07:00",
       "2025-03-01 00:00 +07:00",
       "2027-03-01 00:00 +07:00"},
      {"own replacement age", {"", 0, 0, 18}, "2024-08-31", "zero", "zero", "2026-03-01 00:00 +07:00"},
      {"no purchase day", {"", 24, 12, 0}, "2024-03-01", "zero", "2025-03-01 00:00 +07:00", "2027-03-01 00:00 +07:00"},
      {"unknown UPS months", {"2024-05-15", 0, 0, 0}, "2024-03-01", "zero", "zero", "2027-03-01 00:00 +07:00"},
      {"no installation date", {"2024-05-15", 24, 12, 0}, "", "2026-05-15 00:00 +07:00", "zero", "zero"},
      {"installation date unreadable", {"", 0, 12, 0}, "2024-3-1", "zero", "zero", "zero"},
      {"purchase day unreadable", {"2024/05/15", 24, 0, 0}, "", "zero", "zero", "zero"},
  };
  for (const auto& c : cases) {
    KeyDates d = c.s.Dates(c.installed, *kPlus7);
    EXPECT_EQ(Day(d.UPSEnds), c.ups) << c.name;
    EXPECT_EQ(Day(d.BatteryEnds), c.battery) << c.name;
    EXPECT_EQ(Day(d.ReplaceOn), c.replace) << c.name;
  }
}

TEST(Settings, Due) {
  // Installed 1 March 2024, replacement after the default 36 months: due on
  // 1 March 2027, reminded from 30 January 2027 on, not on the day itself.
  const Settings s{"", 0, 0, 0};
  struct Case {
    const char* name;
    base::Time now;
    bool due;
  };
  const Case cases[] = {
      {"31 days ahead", At(2027, 1, 29, 23, 59), false},      {"30 days ahead", At(2027, 1, 30, 0, 0), true},
      {"30 days ahead, late", At(2027, 1, 30, 23, 59), true}, {"the day before", At(2027, 2, 28, 12, 0), true},
      {"the day itself", At(2027, 3, 1, 8, 0), false},        {"past", At(2027, 4, 1, 8, 0), false},
  };
  for (const auto& c : cases) {
    auto due = s.Due("2024-03-01", c.now, *kPlus7);
    if (!c.due) {
      EXPECT_TRUE(due.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(due.size(), 1u) << c.name;
    EXPECT_EQ(due[0].Kind, kBatteryReplace);
    EXPECT_EQ(Day(due[0].Day), "2027-03-01 00:00 +07:00");
  }
  EXPECT_TRUE(s.Due("", At(2027, 2, 1), *kPlus7).empty());
}

TEST(Settings, DueInKindOrder) {
  // The three dates all within the month ahead: UPS warranty, battery
  // warranty, replacement, whatever their own order in time.
  const Settings s{"2025-03-20", 24, 12, 12};
  auto due = s.Due("2026-03-05", At(2027, 3, 1, 9, 0), *kPlus7);
  ASSERT_EQ(due.size(), 3u);
  EXPECT_EQ(due[0], (Reminder{kUPSWarranty, At(2027, 3, 20)}));
  EXPECT_EQ(due[1], (Reminder{kBatteryWarranty, At(2027, 3, 5)}));
  EXPECT_EQ(due[2], (Reminder{kBatteryReplace, At(2027, 3, 5)}));
}

// Pins the local zone for one test and puts the old one back.
class PinnedZone {
 public:
  explicit PinnedZone(const char* tz) {
    old_ = peers::os::GetEnv("TZ");
    peers::os::SetEnv("TZ", tz);
    peers::os::ReadZone();
  }
  ~PinnedZone() {
    peers::os::SetEnv("TZ", old_);
    peers::os::ReadZone();
  }

 private:
  std::optional<std::string> old_;
};

// New York: a winter date asked for in summer is still the midnight of its
// own day (a fixed summer offset would make it 23:00 of the day before).
TEST(Settings, DatesFollowSummerTime) {
  PinnedZone pin("America/New_York");
  if (base::Local().OffsetAt(1767225600) != -5 * 3600) GTEST_SKIP() << "no time-zone data for America/New_York";
  const Settings s{"", 0, 0, 10};
  // Installed 20 January 2027, due 20 November 2027 (winter), looked at on
  // 1 November (summer).
  auto due = s.Due("2027-01-20", base::Local().Date(2027, 11, 1, 12, 0, 0));
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].Day.Format("2006-01-02 15:04 -07:00"), "2027-11-20 00:00 -05:00");
  // Installed in winter, due 1 November 2027, still summer time at midnight.
  KeyDates d = s.Dates("2027-01-01", base::Local());
  EXPECT_EQ(d.ReplaceOn.Format("2006-01-02 15:04 -07:00"), "2027-11-01 00:00 -04:00");
  EXPECT_EQ(DaysLeft(d.ReplaceOn, base::Local().Date(2027, 10, 31, 23, 30, 0)), 1);
  // Installed in summer, due in winter, asked in summer.
  KeyDates w = (Settings{"", 0, 0, 6}).Dates("2027-07-01", base::Local());
  EXPECT_EQ(w.ReplaceOn.Format("2006-01-02 15:04 -07:00"), "2028-01-01 00:00 -05:00");
}

std::string Write(const Settings& s) {
  base::JsonWriter w;
  s.WriteJson(w);
  return w.Text();
}

TEST(SettingsJson, EveryKeyAlwaysWritten) {
  EXPECT_EQ(Write({}), R"({"upsBought":"","upsMonths":0,"batteryMonths":0,"replaceMonths":0})");
  EXPECT_EQ(Write({"2024-05-15", 24, 12, 48}),
            R"({"upsBought":"2024-05-15","upsMonths":24,"batteryMonths":12,"replaceMonths":48})");
}

TEST(SettingsJson, Read) {
  const Settings start{"2024-05-15", 24, 12, 48};
  const base::testing::ReaderCase<Settings> cases[] = {
      {"empty object keeps all", "{}", base::Unknown::Refuse, true, start},
      {"one member", R"({"upsMonths":36})", base::Unknown::Refuse, true, {"2024-05-15", 36, 12, 48}},
      {"null is absent", R"({"upsBought":null,"replaceMonths":null})", base::Unknown::Refuse, true, start},
      {"case-blind names",
       R"({"UPSBOUGHT":"2023-01-02","BatteryMonths":6})",
       base::Unknown::Refuse,
       true,
       {"2023-01-02", 24, 6, 48}},
      {"out-of-range values are read as they are",
       R"({"replaceMonths":5,"upsMonths":-3})",
       base::Unknown::Refuse,
       true,
       {"2024-05-15", -3, 12, 5}},
      {"unknown member ignored",
       R"({"upsMonths":1,"color":"red"})",
       base::Unknown::Ignore,
       true,
       {"2024-05-15", 1, 12, 48}},
      {"unknown member refused", R"({"upsMonths":1,"color":"red"})", base::Unknown::Refuse, false, start},
      {"month count as text", R"({"upsMonths":"12"})", base::Unknown::Ignore, false, start},
      {"month count with a fraction", R"({"upsMonths":1.5})", base::Unknown::Ignore, false, start},
      {"month count written 2.0", R"({"batteryMonths":2.0})", base::Unknown::Ignore, false, start},
      {"month count beyond int64", R"({"replaceMonths":9223372036854775808})", base::Unknown::Ignore, false, start},
      {"date as a number", R"({"upsBought":20240515})", base::Unknown::Ignore, false, start},
      {"bad member after good ones changes nothing", R"({"upsMonths":1,"batteryMonths":true})", base::Unknown::Ignore,
       false, start},
      {"not an object", "[]", base::Unknown::Ignore, false, start},
  };
  base::testing::CheckReader<Settings>(start, cases, "warranty: ");
}

TEST(SettingsJson, RoundTrip) {
  const Settings s{"2024-05-15", 24, 12, 48};
  Settings back;
  ASSERT_TRUE(back.ReadJson(nlohmann::json::parse(Write(s))).ok());
  EXPECT_EQ(back, s);
}

}  // namespace
}  // namespace orvane::warranty
