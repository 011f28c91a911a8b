/*
 * Checks the schedule's logic: which steps come due between two clock readings, which comes next,
 * when the output is switched on again, and how rules are validated, trimmed and sanitized. The
 * tables of cases build schedules with R() and WithRules(), ask one question in a fixed +07:00
 * zone and compare the answer as text made by Show() or Json(). Events tie the questions together:
 * an Event's Source, -1 for the weekly table or else the rule's index, is what Restore uses to
 * find the switch-on time. The last tests repeat the calendar questions in New York's local zone,
 * where an hour is skipped or repeated.
 */
#include "internal/schedule/schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>

#include "internal/base/clock.h"
#include "internal/base/format.h"
#include "internal/base/wine_test.h"
#include "tests/peers/os.h"

namespace orvane::schedule {
namespace {

// Calendar questions run in a fixed zone here, and in New York for the
// summer-time cases below.
const std::unique_ptr<base::Zone> kZone = base::FixedZone(7 * 3600, "ICT");

// Times built here print with +07:00 whatever zone the machine is set to, so the expected strings
// can be fixed text.
base::Time T(int y, int mo, int d, int h, int mi, int s = 0) { return kZone->Date(y, mo, d, h, mi, s); }

// The rule starts enabled, unlike a default Rule. The callback runs last, so it can override what
// the arguments set, such as switching the rule off again.
Rule R(std::string action, std::string repeat, std::string time, std::function<void(Rule&)> more = {}) {
  Rule r;
  r.Enabled = true;
  r.Action = action;
  r.Repeat = repeat;
  r.Time = time;
  if (more) more(r);
  return r;
}

// The week stays disabled, so steps can come from the rules alone, and a rule's place in the list
// is the number shown after # in the results.
Schedule WithRules(std::vector<Rule> rules) {
  Schedule s;
  s.Special = std::move(rules);
  return s;
}

// One event reads "time action test/minutes #source", with the test part left out when Test is
// empty. Events are joined by " | ", and no events give an empty string, which is what the cases
// expect when nothing is due.
std::string Show(const std::vector<Event>& events) {
  std::string out;
  for (const auto& e : events) {
    if (!out.empty()) out += " | ";
    out += base::Format("%s %s", e.At.RFC3339(), e.Action);
    if (!e.Test.empty()) out += base::Format(" %s/%d", e.Test, e.Minutes);
    out += base::Format(" #%d", e.Source);
  }
  return out;
}

// "none" keeps an absent answer apart from the empty string of an empty list.
std::string Show(const std::optional<Event>& e) { return e ? Show(std::vector<Event>{*e}) : "none"; }
std::string Show(const std::optional<base::Time>& t) { return t ? t->RFC3339() : "none"; }

// Due takes the span after from up to and including to. With each reading's to used as the next
// from, a step on the boundary therefore comes due once and is neither lost nor repeated.
TEST(Schedule, Due) {
  Schedule weekAndRules;
  weekAndRules.Week.Enabled = true;
  // The cases play on 2026-01-01, a Thursday, which is index 4 when Sunday is 0.
  weekAndRules.Week.Days[4].Off = "10:00";  // Thursday
  // The first rule is the latest one, so the result must be sorted by time: the table (-1), #1 and
  // #2 at 10:00, then #0 at 10:01.
  weekAndRules.Special = {R("test", "daily", "10:01",
                            [](Rule& r) {
                              r.Test = "minutes";
                              r.Minutes = 1;
                            }),
                          R("off", "daily", "10:00"), R("test", "weekly", "10:00", [](Rule& r) {
                            r.Days = {4};
                            r.Test = "quick";
                          })};
  struct Case {
    const char* name;
    Schedule s;
    base::Time from, to;
    std::string want;
  };
  // A span longer than two minutes has its start moved to two minutes before its end. From 08:00
  // to 10:00 the start becomes 09:58:00, which is itself excluded, so 09:58 is lost and 09:59
  // comes due. From 09:57:59 to 09:59:59 is exactly two minutes, so nothing is cut and both steps
  // appear.
  const std::vector<Case> cases = {
      {"a step at from itself is not due", WithRules({R("off", "daily", "10:00")}), T(2026, 1, 1, 10, 0),
       T(2026, 1, 1, 10, 0, 2), ""},
      {"a step between from and to is due", WithRules({R("off", "daily", "10:00")}), T(2026, 1, 1, 9, 59, 59),
       T(2026, 1, 1, 10, 0, 1), "2026-01-01T10:00:00+07:00 off #0"},
      {"a step at to is due", WithRules({R("off", "daily", "10:00")}), T(2026, 1, 1, 9, 59, 58), T(2026, 1, 1, 10, 0),
       "2026-01-01T10:00:00+07:00 off #0"},
      {"only two minutes are looked back",
       WithRules({R("off", "daily", "09:00"), R("test", "daily", "09:59", [](Rule& r) { r.Test = "quick"; }),
                  R("off", "daily", "09:58")}),
       T(2026, 1, 1, 8, 0), T(2026, 1, 1, 10, 0), "2026-01-01T09:59:00+07:00 test quick/0 #1"},
      {"a window of three minutes is cut to two", WithRules({R("off", "daily", "09:58"), R("off", "daily", "09:59")}),
       T(2026, 1, 1, 9, 57), T(2026, 1, 1, 10, 0), "2026-01-01T09:59:00+07:00 off #1"},
      {"a window of exactly two minutes is kept", WithRules({R("off", "daily", "09:58"), R("off", "daily", "09:59")}),
       T(2026, 1, 1, 9, 57, 59), T(2026, 1, 1, 9, 59, 59),
       "2026-01-01T09:58:00+07:00 off #0 | 2026-01-01T09:59:00+07:00 off #1"},
      {"across midnight", WithRules({R("off", "daily", "00:00"), R("off", "daily", "23:59")}),
       T(2026, 1, 1, 23, 59, 30), T(2026, 1, 2, 0, 0, 30), "2026-01-02T00:00:00+07:00 off #0"},
      {"across midnight, both days", WithRules({R("off", "daily", "00:00"), R("off", "daily", "23:59")}),
       T(2026, 1, 1, 23, 58, 59), T(2026, 1, 2, 0, 0, 0),
       "2026-01-01T23:59:00+07:00 off #1 | 2026-01-02T00:00:00+07:00 off #0"},
      {"across the new year", WithRules({R("off", "once", "00:01", [](Rule& r) { r.Date = "2027-01-01"; })}),
       T(2026, 12, 31, 23, 59, 30), T(2027, 1, 1, 0, 1), "2027-01-01T00:01:00+07:00 off #0"},
      {"the clock set back gives nothing", WithRules({R("off", "daily", "10:00")}), T(2026, 1, 1, 10, 0, 5),
       T(2026, 1, 1, 9, 59), ""},
      {"the repeated span after the clock went back comes due again", WithRules({R("off", "daily", "10:00")}),
       T(2026, 1, 1, 9, 59), T(2026, 1, 1, 10, 0, 1), "2026-01-01T10:00:00+07:00 off #0"},
      {"weekly table first, then the rules in order, by time", weekAndRules, T(2026, 1, 1, 9, 59), T(2026, 1, 1, 10, 1),
       "2026-01-01T10:00:00+07:00 off #-1 | 2026-01-01T10:00:00+07:00 off #1 | 2026-01-01T10:00:00+07:00 test "
       "quick/0 #2 | 2026-01-01T10:01:00+07:00 test minutes/1 #0"},
      {"the weekly table makes no step while off",
       [] {
         Schedule s;
         // Enabled is left false: a filled table alone must not switch anything off.
         s.Week.Days[4].Off = "10:00";
         return s;
       }(),
       T(2026, 1, 1, 9, 59), T(2026, 1, 1, 10, 1), ""},
      {"the weekly switch-on makes no step",
       [] {
         Schedule s;
         s.Week.Enabled = true;
         // Switch-on times are not steps of their own; they are looked up by Restore after a
         // switch-off.
         s.Week.Days[4].On = "10:00";
         return s;
       }(),
       T(2026, 1, 1, 9, 59), T(2026, 1, 1, 10, 1), ""},
      {"an invalid weekly time is skipped",
       [] {
         Schedule s;
         s.Week.Enabled = true;
         // The minute has one digit, so this is no clock time. Due passes over it without an
         // error, because a schedule may reach it without having gone through Problem() first.
         s.Week.Days[4].Off = "10:0";
         return s;
       }(),
       T(2026, 1, 1, 9, 0), T(2026, 1, 1, 11, 0), ""},
      {"disabled and invalid rules never come due",
       WithRules({R("off", "daily", "10:00", [](Rule& r) { r.Enabled = false; }),
                  R("test", "daily", "10:00", [](Rule& r) { r.Test = "slow"; }), R("off", "daily", "10:00")}),
       T(2026, 1, 1, 9, 59), T(2026, 1, 1, 10, 0), "2026-01-01T10:00:00+07:00 off #2"},
      {"an off step carries no test fields",
       WithRules({R("off", "daily", "10:00",
                    [](Rule& r) {
                      // These fields belong to a test and must not be copied into the event of an
                      // off step; Show would print them as minutes/5.
                      r.Test = "minutes";
                      r.Minutes = 5;
                    })}),
       T(2026, 1, 1, 9, 59), T(2026, 1, 1, 10, 0), "2026-01-01T10:00:00+07:00 off #0"},
      {"weekly rule on its weekday only",
       WithRules({R("off", "weekly", "10:00",
                    [](Rule& r) {
                      r.Days = {3, 5};
                    }),
                  R("off", "weekly", "10:00", [](Rule& r) { r.Days = {4}; })}),
       T(2026, 1, 1, 9, 59), T(2026, 1, 1, 10, 0), "2026-01-01T10:00:00+07:00 off #1"},
      {"once rule on its date only",
       WithRules({R("off", "once", "10:00", [](Rule& r) { r.Date = "2026-01-02"; }),
                  R("off", "once", "10:00", [](Rule& r) { r.Date = "2026-01-01"; })}),
       T(2026, 1, 1, 9, 59), T(2026, 1, 1, 10, 0), "2026-01-01T10:00:00+07:00 off #1"},
  };
  for (const auto& c : cases) {
    // The case name goes into the message, since the index in the table is not reported on a
    // mismatch.
    EXPECT_EQ(Show(c.s.Due(c.from, c.to, *kZone)), c.want) << c.name;
  }
}

TEST(Schedule, DueKeepsTheOrderOfEqualTimes) {
  // Twenty rules at one time, listed after one at the next minute, and the
  // weekly table: equal times keep the table first and the list order.
  Schedule s;
  s.Week.Enabled = true;
  s.Week.Days[4].Off = "10:00";
  s.Special.push_back(R("off", "daily", "10:01"));
  for (int i = 0; i < 19; ++i) {
    // Rule 0 sits a minute later, so the rule added at i has index i + 1 and these take sources 1
    // to 19. Alternating the kind of test shows that the kind plays no part in the order.
    s.Special.push_back(R("test", "daily", "10:00", [i](Rule& r) {
      r.Test = i % 2 ? "quick" : "minutes";
      r.Minutes = 1;
    }));
  }
  auto got = s.Due(T(2026, 1, 1, 9, 59), T(2026, 1, 1, 10, 1), *kZone);
  // One step from the table, one from rule 0 and 19 from the loop. The size is asserted because
  // the checks below index up to 20.
  ASSERT_EQ(got.size(), 21u);
  EXPECT_EQ(got[0].Source, -1);
  // Position and source agree because the table takes position 0 and rule 0 moves to the end. A
  // list this long can expose an unstable sort, which a handful of equal entries may pass by luck.
  for (int i = 1; i < 20; ++i) EXPECT_EQ(got[i].Source, i) << Show(got);
  EXPECT_EQ(got[20].Source, 0);
}

TEST(Schedule, DueTakesTheZoneOfTheCaller) {
  // 03:00Z is 10:00 at +07:00: the step's clock time is read in the zone given.
  Schedule s = WithRules({R("off", "daily", "10:00")});
  // The two readings are 02:59Z and 03:01Z, that is 09:59 and 10:01 at +07:00. In UTC the same
  // span holds no 10:00, so the second call gives nothing.
  auto got = s.Due(base::Time::FromUnix(1767236340), base::Time::FromUnix(1767236460), *kZone);
  EXPECT_EQ(Show(got), "2026-01-01T10:00:00+07:00 off #0");
  EXPECT_EQ(Show(s.Due(base::Time::FromUnix(1767236340), base::Time::FromUnix(1767236460), base::UTCZone())), "");
}

// Readings of a clock whose wall clock was set between them are taken by
// their wall readings: set forward, only the last two minutes of the jump
// come due; set back, nothing does, however little time passed.
TEST(Schedule, DueTakesClockReadingsByWall) {
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::seconds;
  // After ten minutes forward and one second the reading is 10:10:01 and the span starts at
  // 10:08:01, so 10:09 is due while 10:01 and 10:05 are lost. A day forward leaves 09:58:01 to
  // 10:00:01, before the first rule.
  Schedule s = WithRules({R("off", "daily", "10:01"), R("off", "daily", "10:05"), R("off", "daily", "10:09")});
  struct Case {
    const char* name;
    // A negative step puts the later reading before the earlier one, and such a reversed span has
    // no steps.
    base::Duration step;  // of the wall clock, with a second passing
    std::string want;
  };
  const Case cases[] = {
      {"no step", {}, ""},
      {"forward ten minutes", minutes(10), "2026-01-01T10:09:00+07:00 off #2"},
      {"forward a day", hours(24), ""},
      {"back ten minutes", -minutes(10), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::FakeClock clock(T(2026, 1, 1, 10, 0));
    // This reading must be taken before the wall clock is stepped, so that the pair straddles the
    // change. If Due measured the time that really passed, it would see one second in each case
    // and find nothing.
    const base::Time from = clock.Now();
    clock.StepWall(c.step);
    clock.Advance(seconds(1));
    EXPECT_EQ(Show(s.Due(from, clock.Now(), *kZone)), c.want);
  }
}

// Next gives the first step strictly after now, and a step at now itself counts as past. It looks
// 370 calendar days ahead and then gives up, so a rule that never matches again ends in "none".
TEST(Schedule, Next) {
  Schedule tie;
  tie.Week.Enabled = true;
  // Friday, the weekday of 2026-01-02, so the table and the daily rule meet at 18:00 and the table
  // must win as it does in Due.
  tie.Week.Days[5].Off = "18:00";
  tie.Special = {R("off", "daily", "18:00")};
  struct Case {
    const char* name;
    Schedule s;
    base::Time now;
    std::string want;
  };
  // A month without the wanted day is skipped and not shortened to its last day: day 31 asked on
  // January 31 after 08:00 goes to March 31. The limit counts dates and not hours: from
  // 2026-01-01, 370 days on is 2027-01-06, found even when asked at 23:00, and 2027-01-07 is one
  // too many.
  const std::vector<Case> cases = {
      {"later the same day", WithRules({R("off", "daily", "10:00")}), T(2026, 1, 1, 9, 0),
       "2026-01-01T10:00:00+07:00 off #0"},
      {"exactly at the step gives the next one", WithRules({R("off", "daily", "10:00")}), T(2026, 1, 1, 10, 0),
       "2026-01-02T10:00:00+07:00 off #0"},
      {"the earliest of the day, not the first listed",
       WithRules({R("off", "daily", "20:00"), R("test", "daily", "12:00", [](Rule& r) { r.Test = "quick"; })}),
       T(2026, 1, 1, 9, 0), "2026-01-01T12:00:00+07:00 test quick/0 #1"},
      {"a tie goes to the weekly table", tie, T(2026, 1, 2, 9, 0), "2026-01-02T18:00:00+07:00 off #-1"},
      {"monthly on the 31st skips February", WithRules({R("off", "monthly", "08:00", [](Rule& r) { r.Day = 31; })}),
       T(2026, 1, 31, 9, 0), "2026-03-31T08:00:00+07:00 off #0"},
      {"monthly on the 31st skips April", WithRules({R("off", "monthly", "08:00", [](Rule& r) { r.Day = 31; })}),
       T(2026, 3, 31, 9, 0), "2026-05-31T08:00:00+07:00 off #0"},
      {"monthly on the 29th in a leap year", WithRules({R("off", "monthly", "08:00", [](Rule& r) { r.Day = 29; })}),
       T(2027, 12, 30, 0, 0), "2028-01-29T08:00:00+07:00 off #0"},
      {"monthly on the 29th of February in a leap year",
       WithRules({R("off", "monthly", "08:00", [](Rule& r) { r.Day = 29; })}), T(2028, 1, 30, 0, 0),
       "2028-02-29T08:00:00+07:00 off #0"},
      {"a once rule in the past never comes",
       WithRules({R("off", "once", "08:00", [](Rule& r) { r.Date = "2025-06-01"; })}), T(2026, 1, 1, 0, 0), "none"},
      {"370 days ahead is found", WithRules({R("off", "once", "08:00", [](Rule& r) { r.Date = "2027-01-06"; })}),
       T(2026, 1, 1, 23, 0), "2027-01-06T08:00:00+07:00 off #0"},
      {"371 days ahead is not", WithRules({R("off", "once", "08:00", [](Rule& r) { r.Date = "2027-01-07"; })}),
       T(2026, 1, 1, 0, 0), "none"},
      {"nothing at all", Schedule{}, T(2026, 1, 1, 0, 0), "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(c.s.Next(c.now, *kZone)), c.want) << c.name;
  }
}

// Restore answers when the output comes on again after a given switch-off. It searches strictly
// after the time passed as after, and takes from the event its action and its source.
TEST(Schedule, Restore) {
  Schedule monday;
  monday.Week.Enabled = true;
  monday.Week.Days[5].Off = "18:00";
  monday.Week.Days[1].On = "07:00";
  // Copied before the edits below, so it still has the Friday switch-off. Both times then lie on
  // Friday, and once 07:00 has passed the next one is a week later: the search has to cover today
  // and seven more days.
  Schedule sameWeekday = monday;
  sameWeekday.Week.Days[1].On = "";
  sameWeekday.Week.Days[5].On = "07:00";
  Schedule noOn = monday;
  noOn.Week.Days[1].On = "";
  // The table is still read when the week is off, so a switch-off already made can find its way
  // back after the week has been disabled.
  Schedule weekOff = monday;
  weekOff.Week.Enabled = false;
  // The cases refer to these rules by position, 0 to 4, so a new one belongs at the end. Adding
  // one also turns source 5, now the first index past the end, into a valid one.
  Schedule rules = WithRules({
      R("off", "daily", "22:00", [](Rule& r) { r.On = "06:00"; }),
      R("off", "once", "23:55",
        [](Rule& r) {
          r.Date = "2026-05-01";
          r.On = "00:05";
          r.OnDate = "2026-05-02";
        }),
      R("off", "daily", "22:00"),
      R("off", "once", "23:55",
        [](Rule& r) {
          r.Date = "2026-05-01";
          r.On = "00:05";
          r.OnDate = "2026-5-2";
        }),
      R("off", "once", "23:55",
        [](Rule& r) {
          r.Date = "2026-05-01";
          r.On = "25:00";
        }),
  });
  // Source -1 sends Restore to the weekly table; 0 and above pick an entry of Special, and other
  // values give no answer.
  Event weekly{.At = T(2026, 1, 2, 18, 0), .Action = "off", .Test = "", .Minutes = 0, .Source = -1};
  auto rule = [](int64_t i) {
    // The event's time is left unset here, which shows that the answer for a rule rests on after
    // alone.
    return Event{.At = base::Time(), .Action = "off", .Test = "", .Minutes = 0, .Source = i};
  };
  Event test{.At = T(2026, 1, 2, 18, 0), .Action = "test", .Test = "quick", .Minutes = 0, .Source = -1};
  struct Case {
    const char* name;
    // A reference, so the schedule must outlive the table. The cases bind it to the named locals
    // above; a temporary such as WithRules(...) would dangle once its case was built.
    const Schedule& s;
    Event ev;
    base::Time after;
    std::string want;
  };
  // A rule with On but no OnDate takes the next such clock time: at 22:05 that is 06:00 tomorrow,
  // at 05:00 it is 06:00 today. With an OnDate there is a single moment, and once it has passed,
  // or if the date cannot be read, the answer is "none".
  const std::vector<Case> cases = {
      {"Friday off, Monday on", monday, weekly, T(2026, 1, 2, 18, 3), "2026-01-05T07:00:00+07:00"},
      {"no switch-on in the table", noOn, weekly, T(2026, 1, 2, 18, 3), "none"},
      {"whether the week is on does not matter", weekOff, weekly, T(2026, 1, 2, 18, 3), "2026-01-05T07:00:00+07:00"},
      {"the same weekday a week later is the eighth day", sameWeekday, weekly, T(2026, 1, 2, 18, 3),
       "2026-01-09T07:00:00+07:00"},
      {"the same day when still ahead", sameWeekday, weekly, T(2026, 1, 2, 6, 0), "2026-01-02T07:00:00+07:00"},
      {"a test step has no switch-on", monday, test, T(2026, 1, 2, 18, 3), "none"},
      {"daily rule asked in the evening", rules, rule(0), T(2026, 1, 1, 22, 5), "2026-01-02T06:00:00+07:00"},
      {"daily rule asked early", rules, rule(0), T(2026, 1, 1, 5, 0), "2026-01-01T06:00:00+07:00"},
      {"daily rule asked at the switch-on itself", rules, rule(0), T(2026, 1, 1, 6, 0), "2026-01-02T06:00:00+07:00"},
      {"once rule with its switch-on date", rules, rule(1), T(2026, 5, 1, 23, 58), "2026-05-02T00:05:00+07:00"},
      {"once rule with its switch-on date passed", rules, rule(1), T(2026, 5, 2, 0, 6), "none"},
      {"a rule without switch-on", rules, rule(2), T(2026, 1, 1, 22, 5), "none"},
      {"an unreadable switch-on date", rules, rule(3), T(2026, 5, 1, 23, 58), "none"},
      {"an invalid switch-on time", rules, rule(4), T(2026, 5, 1, 23, 58), "none"},
      {"a source beyond the rules", rules, rule(5), T(2026, 5, 1, 23, 58), "none"},
      {"a negative source other than the table", rules, rule(-2), T(2026, 5, 1, 23, 58), "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(c.s.Restore(c.ev, c.after, *kZone)), c.want) << c.name;
  }
}

// A row's on time is its own weekday's: the switch-on after a switch-off is
// the first on time after the output goes off, at most a week and a day on,
// and the UPS takes at most 9999 minutes.
TEST(Schedule, FarRestore) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  // One weekday of the table, with 0 for Sunday. An empty string means that the day has no such
  // time.
  struct Row {
    int day;
    const char* off;
    const char* on;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    // How long after the scheduled switch-off the output really goes off. The wait for the
    // switch-on is counted from then: off at 22:00 with a lead of 3 minutes starts at 22:03, so an
    // on time of 22:02 is missed until next week.
    base::Duration lead;
    // The weekday of the switch-off, not of the switch-on, whose wait is too long for the UPS. It
    // is empty when each wait fits or the table has no on time.
    std::optional<int> want;
  };
  // Monday 00:00 to Sunday 22:40 is 10000 minutes. A lead of 31 seconds leaves 9999 min 29 s,
  // which rounds down to 9999 and fits; 30 seconds leave 9999 min 30 s, which rounds up to 10000
  // and does not. In the last case both days are too far, and Sunday (0) is reported before
  // Saturday although it is listed second.
  const Case cases[] = {
      {"off and on at 22:00 on one row: a week later", {{1, "22:00", "22:00"}}, minutes(3), 1},
      {"off at 22:00, on at 07:00 on one row: six days later, within the bound",
       {{1, "22:00", "07:00"}},
       minutes(3),
       std::nullopt},
      {"off at 22:00, on at 07:00 the next day", {{1, "22:00", ""}, {2, "", "07:00"}}, minutes(3), std::nullopt},
      {"an on time inside the lead is passed over", {{1, "22:00", "22:02"}}, minutes(3), 1},
      {"the same on time after a shorter lead", {{1, "22:00", "22:02"}}, minutes(1), std::nullopt},
      {"no on time at all: nothing to tell the UPS", {{1, "22:00", ""}, {3, "08:00", ""}}, minutes(3), std::nullopt},
      {"an on time alone", {{4, "", "07:00"}}, minutes(3), std::nullopt},
      {"9999 minutes and 29 seconds fit", {{1, "00:00", ""}, {0, "", "22:40"}}, seconds(31), std::nullopt},
      {"9999 minutes and 30 seconds round past the bound", {{1, "00:00", ""}, {0, "", "22:40"}}, seconds(30), 1},
      {"a cut after midnight looks from the next day", {{0, "23:55", ""}, {1, "", "00:01"}}, minutes(10), 0},
      {"the first far weekday from Sunday", {{6, "23:50", "23:55"}, {0, "00:30", ""}}, minutes(10), 0},
  };
  for (const Case& c : cases) {
    // Both settings must give the same answer, so a table can be judged before it is switched on.
    for (bool enabled : {true, false}) {
      Schedule s;
      s.Week.Enabled = enabled;
      for (const Row& r : c.rows) s.Week.Days[r.day] = {r.off, r.on};
      EXPECT_EQ(s.FarRestore(c.lead), c.want) << c.name << (enabled ? "" : ", the week off");
    }
  }
}

// Problem returns the code of the first fault it meets, or an empty string for a valid schedule.
// The order is part of the contract: weekly times come before the count of rules, and within a
// rule the action comes before the time and the time before the repeat.
TEST(Schedule, Problem) {
  // The inner lambdas capture by copy, since they are stored in a std::function and must not refer
  // to arguments passed by value.
  auto once = [](std::string date, std::string time, std::string on, std::string onDate) {
    return R("off", "once", time, [=](Rule& r) {
      r.Date = date;
      r.On = on;
      r.OnDate = onDate;
    });
  };
  auto test = [](std::string kind, int64_t minutes) {
    return R("test", "daily", "03:00", [=](Rule& r) {
      r.Test = kind;
      r.Minutes = minutes;
    });
  };
  auto weekly = [](std::vector<int64_t> days) { return R("off", "weekly", "03:00", [=](Rule& r) { r.Days = days; }); };
  auto monthly = [](int64_t day) { return R("off", "monthly", "03:00", [=](Rule& r) { r.Day = day; }); };
  Schedule badWeek;
  // The hour lacks its leading zero. The week is disabled and the time is reported all the same.
  badWeek.Week.Days[6].On = "7:00";
  Schedule badWeekAndRules = badWeek;
  // One rule over the limit of 20, to set a bad weekly time against schedule.count.
  badWeekAndRules.Special.assign(21, R("off", "daily", "03:00"));
  struct Case {
    const char* name;
    Schedule s;
    std::string want;
  };
  // A dated switch-on must come 10 to 9999 minutes after the switch-off: from 23:55, 00:04 is 9
  // minutes and refused, 00:05 is 10 and accepted. From May 1 00:00 to May 7 22:39 is 6 x 1440 +
  // 1359 = 9999 minutes, and a minute more is refused. Fields that the action or the kind of test
  // does not use are not checked, so a test rule may hold "x" as its switch-on time.
  const std::vector<Case> cases = {
      {"the empty schedule", Schedule{}, ""},
      {"switch-on 9 minutes after the switch-off", WithRules({once("2026-05-01", "23:55", "00:04", "2026-05-02")}),
       "schedule.onDate"},
      {"switch-on 10 minutes after the switch-off", WithRules({once("2026-05-01", "23:55", "00:05", "2026-05-02")}),
       ""},
      {"switch-on 9999 minutes after", WithRules({once("2026-05-01", "00:00", "22:39", "2026-05-07")}), ""},
      {"switch-on 10000 minutes after", WithRules({once("2026-05-01", "00:00", "22:40", "2026-05-07")}),
       "schedule.onDate"},
      {"switch-on before the switch-off", WithRules({once("2026-05-02", "10:00", "09:00", "2026-05-01")}),
       "schedule.onDate"},
      {"switch-on date without a switch-on time", WithRules({once("2026-05-01", "23:55", "", "2026-05-02")}),
       "schedule.onDate"},
      {"switch-on date not written as a date", WithRules({once("2026-05-01", "23:55", "00:05", "2026-5-2")}),
       "schedule.onDate"},
      {"switch-on date for a daily rule",
       WithRules({R("off", "daily", "22:00",
                    [](Rule& r) {
                      r.On = "06:00";
                      r.OnDate = "2026-05-02";
                    })}),
       "schedule.onDate"},
      {"a switch-on time that is no clock", WithRules({once("2026-05-01", "23:55", "0:05", "")}), "schedule.on"},
      {"the date of a once rule", WithRules({once("2026-02-30", "10:00", "", "")}), "schedule.date"},
      {"a date without leading zeros", WithRules({once("2026-2-3", "10:00", "", "")}), "schedule.date"},
      {"a once rule in the past is valid", WithRules({once("2020-01-01", "10:00", "", "")}), ""},
      {"an unknown action", WithRules({R("reboot", "daily", "10:00")}), "schedule.action"},
      {"the action is checked before the time", WithRules({R("", "daily", "")}), "schedule.action"},
      {"hour 24", WithRules({R("off", "daily", "24:00")}), "schedule.time"},
      {"one digit of hour", WithRules({R("off", "daily", "9:00")}), "schedule.time"},
      {"minute 60", WithRules({R("off", "daily", "09:60")}), "schedule.time"},
      {"the time before the repeat", WithRules({R("off", "yearly", "9")}), "schedule.time"},
      {"an unknown repeat", WithRules({R("off", "yearly", "09:00")}), "schedule.repeat"},
      {"weekly without days", WithRules({weekly({})}), "schedule.days"},
      {"weekday 7", WithRules({weekly({1, 7})}), "schedule.days"},
      {"weekday -1", WithRules({weekly({-1})}), "schedule.days"},
      {"a weekday twice", WithRules({weekly({2, 4, 2})}), "schedule.days"},
      {"all seven weekdays", WithRules({weekly({6, 5, 4, 3, 2, 1, 0})}), ""},
      {"day 0 of the month", WithRules({monthly(0)}), "schedule.day"},
      {"day 32 of the month", WithRules({monthly(32)}), "schedule.day"},
      {"day 31 of the month", WithRules({monthly(31)}), ""},
      {"an unknown test", WithRules({test("long", 0)}), "schedule.test"},
      {"a timed test of 0 minutes", WithRules({test("minutes", 0)}), "schedule.minutes"},
      {"a timed test of 100 minutes", WithRules({test("minutes", 100)}), "schedule.minutes"},
      {"a timed test of 99 minutes", WithRules({test("minutes", 99)}), ""},
      {"the deep test is valid (only refused when due)", WithRules({test("deep", 0)}), ""},
      {"minutes of a quick test are not looked at", WithRules({test("quick", 500)}), ""},
      {"switch-on of a test rule is not looked at",
       WithRules({R("test", "daily", "03:00",
                    [](Rule& r) {
                      r.Test = "quick";
                      r.On = "x";
                      r.OnDate = "y";
                    })}),
       ""},
      {"a disabled rule is checked too", WithRules({R("off", "daily", "3:00", [](Rule& r) { r.Enabled = false; })}),
       "schedule.time"},
      {"the first faulty rule names the code", WithRules({R("off", "daily", "03:00"), monthly(40), test("x", 0)}),
       "schedule.day"},
      {"21 valid rules", WithRules(std::vector<Rule>(21, R("off", "daily", "03:00"))), "schedule.count"},
      {"20 valid rules", WithRules(std::vector<Rule>(20, R("off", "daily", "03:00"))), ""},
      {"a weekly time of a disabled week", badWeek, "schedule.time"},
      {"weekly times before the count", badWeekAndRules, "schedule.time"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.s.Problem(), c.want) << c.name;
  }
}

// The other test file defines a function with the same signature; the unnamed namespace keeps the
// two from clashing when they are linked together.
std::string Json(const Schedule& s) {
  base::JsonWriter w;
  s.WriteJson(w);
  return w.Text();
}

// Trimmed clears the fields that a rule's action, repeat and kind of test do not use, and sorts
// the weekdays. It does not validate, so even a rule with an unknown action comes out with its
// action, repeat and time as they were.
TEST(Schedule, Trimmed) {
  struct Case {
    const char* name;
    Rule in;
    const char* want;
  };
  // Minutes stay with the timed test alone, OnDate with a once rule, and On with an off rule of
  // whichever repeat. The "reboot" rule repeats "sometimes", which uses neither Day nor Days, so
  // both go, and so does its Test.
  const std::vector<Case> cases = {
      {"weekly test",
       R("test", "weekly", "03:00",
         [](Rule& r) {
           r.Days = {5, 1, 3};
           r.Test = "quick";
           r.Minutes = 5;
           r.On = "07:00";
           r.Date = "2026-01-01";
           r.Day = 4;
         }),
       R"({"enabled":true,"action":"test","repeat":"weekly","days":[1,3,5],"time":"03:00","test":"quick"})"},
      {"timed test keeps its minutes",
       R("test", "daily", "03:00",
         [](Rule& r) {
           r.Test = "minutes";
           r.Minutes = 5;
           r.OnDate = "2026-01-01";
         }),
       R"({"enabled":true,"action":"test","repeat":"daily","time":"03:00","test":"minutes","minutes":5})"},
      {"once off keeps its dates",
       R("off", "once", "23:55",
         [](Rule& r) {
           r.Date = "2026-05-01";
           r.On = "00:05";
           r.OnDate = "2026-05-02";
           r.Days = {1};
           r.Test = "deep";
           r.Minutes = 3;
         }),
       R"({"enabled":true,"action":"off","repeat":"once","date":"2026-05-01","time":"23:55","on":"00:05",)"
       R"("onDate":"2026-05-02"})"},
      {"monthly off keeps its day",
       R("off", "monthly", "01:00",
         [](Rule& r) {
           r.Enabled = false;
           r.Day = 15;
           r.Date = "2026-05-01";
           r.OnDate = "2026-05-02";
           r.On = "02:00";
         }),
       R"({"enabled":false,"action":"off","repeat":"monthly","day":15,"time":"01:00","on":"02:00"})"},
      {"an invalid rule is trimmed too",
       R("reboot", "sometimes", "x",
         [](Rule& r) {
           r.Day = 15;
           r.Days = {9};
           r.Test = "quick";
         }),
       R"({"enabled":true,"action":"reboot","repeat":"sometimes","time":"x"})"},
  };
  for (const auto& c : cases) {
    Schedule s = WithRules({c.in});
    // An unreadable time must come through as well: blanking it is the work of Sanitized.
    s.Week.Days[2].Off = "bad";  // the week is copied unchanged
    // Built by appending: g++ 12 warns falsely on a temporary + literal here.
    std::string want = R"({"week":{"enabled":false,"days":[{},{},{"off":"bad"},{},{},{},{}]},"special":[)";
    want.append(c.want).append("]}");
    // A field that was not cleared would appear as one more member in the text and fail the
    // comparison.
    EXPECT_EQ(Json(s.Trimmed()), want) << c.name;
  }
  EXPECT_EQ(Json(Schedule{}.Trimmed()), R"({"week":{"enabled":false,"days":[{},{},{},{},{},{},{}]},"special":[]})");
}

// Sanitized turns whatever it is given into a schedule that Problem accepts. It blanks bad weekly
// times, drops bad rules whole, trims the rest and keeps the first 20.
TEST(Schedule, Sanitized) {
  Schedule s;
  s.Week.Enabled = true;
  // The two times of a day are judged separately: "7:00" is blanked while "22:00" beside it stays,
  // and the other way round on Saturday below.
  s.Week.Days[0] = {"22:00", "7:00"};
  s.Week.Days[6] = {"24:00", "06:30"};
  std::vector<Rule> rules;
  rules.push_back(R("off", "yearly", "03:00"));                                     // dropped
  rules.push_back(R("off", "daily", "03:00", [](Rule& r) { r.Enabled = false; }));  // kept
  // These run from 04:00 to 04:24. With the disabled rule in front, 19 of them fit under the
  // limit, so the last one kept is 04:18.
  for (int i = 0; i < 25; ++i) {
    rules.push_back(R("test", "daily", base::Format("04:%02d", i), [](Rule& r) {
      r.Test = "quick";
      r.Minutes = 9;
    }));
    // Placed among the first 20 to show that the limit applies after dropping. Cutting the raw
    // list to 20 first would leave 18 rules, because this one and the "yearly" one would have used
    // up places.
    if (i == 3) rules.push_back(R("test", "daily", "05:00"));  // no kind: dropped, does not count
  }
  s.Special = rules;
  Schedule got = s.Sanitized();
  EXPECT_TRUE(got.Week.Enabled);
  EXPECT_EQ(got.Week.Days[0], (Day{"22:00", ""}));
  EXPECT_EQ(got.Week.Days[6], (Day{"", "06:30"}));
  ASSERT_EQ(got.Special.size(), 20u);
  EXPECT_EQ(got.Special[0], R("off", "daily", "03:00", [](Rule& r) { r.Enabled = false; }));
  EXPECT_EQ(got.Special[1].Time, "04:00");
  EXPECT_EQ(got.Special[1].Minutes, 0);  // trimmed
  EXPECT_EQ(got.Special[19].Time, "04:18");
  // The result has to satisfy the validator itself, not just the separate checks above.
  EXPECT_EQ(got.Problem(), "");
  EXPECT_EQ(Json(Schedule{}.Sanitized()), R"({"week":{"enabled":false,"days":[{},{},{},{},{},{},{}]},"special":[]})");

  // 21 valid rules: the first 20 stay.
  Schedule many = WithRules({});
  // Times run from 01:00 to 01:20, so the twentieth rule is 01:19 and the one cut off is 01:20.
  for (int i = 0; i < 21; ++i) many.Special.push_back(R("off", "daily", base::Format("01:%02d", i)));
  // Makes sure that the number of rules is the fault here, so the cut below is what cures it.
  ASSERT_EQ(many.Problem(), "schedule.count");
  Schedule kept = many.Sanitized();
  ASSERT_EQ(kept.Special.size(), 20u);
  EXPECT_EQ(kept.Special.back().Time, "01:19");
}

// Minutes rounds to the nearest whole minute, with halves going up, and holds the result between 1
// and 9999.
TEST(Schedule, Minutes) {
  struct Case {
    base::Duration d;
    int64_t want;
  };
  using std::chrono::hours;
  using std::chrono::milliseconds;
  using std::chrono::minutes;
  using std::chrono::seconds;
  // 89 s is under a minute and a half and gives 1, while 90 s gives 2; 149.999 s gives 2 and 150 s
  // gives 3. Zero, negative and very short spans are raised to 1. The largest Duration must end at
  // 9999, so adding half a minute before limiting the value would overflow.
  const std::vector<Case> cases = {
      {seconds(20), 1},
      {seconds(90), 2},
      {seconds(89), 1},
      {milliseconds(149999), 2},
      {seconds(150), 3},
      {seconds(0), 1},
      {seconds(-600), 1},
      {hours(24 * 10), 9999},
      {minutes(9999), 9999},
      {minutes(477), 477},
      {minutes(9998) + seconds(31), 9999},
      {base::Duration::max(), 9999},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Minutes(c.d), c.want) << base::FormatDuration(c.d);
  }
}

TEST(Schedule, ValidClockAndVerified) {
  // The edges of the range, and each leading digit of the hour from 0 to 2.
  for (const char* ok : {"00:00", "23:59", "09:05", "19:30", "20:00"}) EXPECT_TRUE(ValidClock(ok)) << ok;
  // The form is strict: two digits, a colon, two digits, nothing around them. "30:00" and "24:00"
  // fail on the hour's range, "09:60" on the minute's, and an empty string is no clock time, so
  // callers that allow an unset time have to test for that first.
  for (const char* bad :
       {"", "24:00", "9:00", "09:5", "09:60", "0900", "09-00", " 09:00", "09:00 ", "aa:bb", "30:00", "09:0a"}) {
    EXPECT_FALSE(ValidClock(bad)) << bad;
  }
  // Narrower than what Problem accepts: a timed test of 2 minutes or a "deep" test is a valid rule
  // and still gives false here.
  EXPECT_TRUE(Verified("quick", 0));
  EXPECT_TRUE(Verified("minutes", 1));
  EXPECT_FALSE(Verified("minutes", 2));
  EXPECT_FALSE(Verified("minutes", 0));
  EXPECT_FALSE(Verified("deep", 0));
  // A count of 1 helps the "minutes" kind alone; an unknown kind stays false.
  EXPECT_FALSE(Verified("weekly", 1));
}

// Summer time in New York: 2026-03-08 02:00 EST jumps to 03:00 EDT, and
// 2026-11-01 02:00 EDT falls back to 01:00 EST.
class NewYork : public ::testing::Test {
 protected:
  // Replaces the zone of the whole process, so the old value is kept for TearDown and the zone is
  // read again after TZ is set. The tests then call Due, Next and Restore without a zone and get
  // local time.
  void SetUp() override {
    old_ = peers::os::GetEnv("TZ");
    peers::os::SetEnv("TZ", "America/New_York");
    peers::os::ReadZone();
    // The probe is 2026-01-01 00:00Z. It lies in winter, so New York must be 5 hours behind UTC.
    if (base::UnderWine() && base::Local().OffsetAt(1767225600) != -5 * 3600) {
      GTEST_SKIP() << "Wine takes the zone from TZ only when a program starts: these cases run in one started "
                      "with TZ=America/New_York";
    }
    // A fatal failure in SetUp keeps the test body from running, so missing zone data is reported
    // as such and not as a row of wrong times.
    ASSERT_EQ(base::Local().OffsetAt(1767225600), -5 * 3600) << "no time-zone data for America/New_York";
  }
  // Runs after a skip or a failed SetUp as well, so later tests in this process do not inherit New
  // York's time.
  void TearDown() override {
    peers::os::SetEnv("TZ", old_);
    peers::os::ReadZone();
  }

  // Every step that comes due while the agent reads every 2 s from begin to end.
  static std::vector<Event> Walk(const Schedule& s, base::Time begin, base::Time end) {
    std::vector<Event> all;
    // Each reading becomes the start of the next span, so the spans join without gap or overlap,
    // and a step listed twice is Due's doing and not the loop's. prev has to take t before t moves
    // on. The reading at end itself is included when the 2 s steps land on it.
    for (base::Time prev = begin, t = begin.Add(std::chrono::seconds(2)); !t.After(end);
         prev = t, t = t.Add(std::chrono::seconds(2))) {
      for (auto& e : s.Due(prev, t)) all.push_back(e);
    }
    return all;
  }

 private:
  // Empty when TZ was not set at all, which is kept apart from a TZ set to an empty string.
  std::optional<std::string> old_;
};

TEST_F(NewYork, RepeatedHourComesDueOnce) {
  // 01:30 happens twice that night, at 05:30Z and at 06:30Z, and the first one (EDT) is taken.
  // 02:30 comes once, already in EST. The list is out of time order to show that the result
  // follows the clock.
  Schedule s = WithRules({R("off", "daily", "01:30"), R("off", "daily", "00:30"), R("off", "daily", "02:30")});
  // From 00:00 EDT to 03:00 EST: the wall clock shows 01:00..02:00 twice.
  auto got = Walk(s, base::Time::FromUnix(1793505600), base::Time::FromUnix(1793520000));
  EXPECT_EQ(Show(got),
            "2026-11-01T00:30:00-04:00 off #1 | 2026-11-01T01:30:00-04:00 off #0 | 2026-11-01T02:30:00-05:00 off #2");
}

TEST_F(NewYork, SkippedHourComesDueOnce) {
  Schedule s = WithRules({R("off", "daily", "02:30"), R("off", "daily", "03:15"), R("off", "daily", "01:45")});
  // From 00:00 EST to 05:00 EDT: the wall clock never shows 02:30.
  auto got = Walk(s, base::Time::FromUnix(1772946000), base::Time::FromUnix(1772960400));
  // Asserted, since got.back() below needs at least one event.
  ASSERT_EQ(got.size(), 3u) << Show(got);
  int skipped = 0;
  for (const auto& e : got) {
    EXPECT_EQ(e.At.Day(), 8) << Show(got);
    // The exact moment given to the missing 02:30 is left open. What counts is that the step comes
    // due once, on the same date, and is not dropped for lack of such a time.
    skipped += e.Source == 0;
  }
  EXPECT_EQ(skipped, 1);
  // The skipped step must not come after 03:15, the first listed time that exists after the jump.
  EXPECT_EQ(Show(std::vector<Event>{got.back()}), "2026-03-08T03:15:00-04:00 off #1");
}

TEST_F(NewYork, NextAndRestoreAcrossTheChange) {
  Schedule s = WithRules({R("off", "daily", "01:30"), R("off", "daily", "22:00", [](Rule& r) { r.On = "06:00"; })});
  // The second 01:45 (EST): today's 01:30 (EDT) is behind.
  EXPECT_EQ(Show(s.Next(base::Time::FromUnix(1793515500))), "2026-11-01T22:00:00-05:00 off #1");
  Schedule only = WithRules({R("off", "daily", "01:30")});
  // 01:30 EST is still 45 minutes ahead here, but it is the second showing of a time already past,
  // so Next goes on to the following day.
  EXPECT_EQ(Show(only.Next(base::Time::FromUnix(1793511900))), "2026-11-02T01:30:00-05:00 off #0");  // 01:45 EDT

  // Source 1 is the 22:00 rule, the one of the two with a switch-on time.
  Event ev{.At = base::Time(), .Action = "off", .Test = "", .Minutes = 0, .Source = 1};
  // 22:05 EDT the evening before the fall-back: 06:00 EST, 8 h 55 min later.
  auto on = s.Restore(ev, base::Time::FromUnix(1793498700));
  EXPECT_EQ(Show(on), "2026-11-01T06:00:00-05:00");
  // The wall clock shows 7 h 55 min between the two times. The UPS counts real minutes, so the
  // repeated hour has to be included or the output would come on an hour early.
  EXPECT_EQ(Minutes(on->Sub(base::Time::FromUnix(1793498700))), 8 * 60 + 55);

  // The week is left disabled, which Restore does not mind.
  Schedule week;
  week.Week.Days[0].On = "07:00";
  Event weekly{.At = base::Time(), .Action = "off", .Test = "", .Minutes = 0, .Source = -1};
  // Saturday noon EST before the jump: Sunday 07:00 EDT.
  EXPECT_EQ(Show(week.Restore(weekly, base::Time::FromUnix(1772902800))), "2026-03-08T07:00:00-04:00");

  // Over the short night: a step at 00:00 of the new day still comes due.
  Schedule midnight = WithRules({R("off", "daily", "00:00")});
  // The readings are 23:59:30 and 00:00:30 EST, so the span crosses into a day of 23 hours. The
  // step belongs to the new date and must be looked for there, not just on the date of the first
  // reading.
  EXPECT_EQ(Show(midnight.Due(base::Time::FromUnix(1772945970), base::Time::FromUnix(1772946030))),
            "2026-03-08T00:00:00-05:00 off #0");
}

}  // namespace
}  // namespace orvane::schedule
