/*
 * Answers what a timetable makes due, what comes next, when power returns after a switch-off, and
 * whether the timetable is valid. Due and Next both expand single calendar days into steps through
 * StepsOn, which takes the rule indexes Usable has passed, so a faulty or disabled rule never
 * becomes a step. A step carries its origin in Source, and Restore uses that to find the matching
 * switch-on, which is never a step itself. Clock texts are parsed without checks further down, so
 * ValidClock or problem() has to pass them first.
 */
#include "internal/schedule/schedule.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "internal/megatec/bounds.h"
#include "internal/schedule/bounds.h"

namespace orvane::schedule {

namespace {

// Due relies on this being shorter than a day: its window then touches at most two calendar dates,
// the first and the last.
constexpr base::Duration kLookBack = std::chrono::minutes(2);
// Next looks at today and the 370 dates after it; a "once" rule further ahead is not reported yet.
constexpr int kNextDays = 371;
// The timed-test lengths tried on a real UPS; the web app keeps the same list.
constexpr int64_t kVerifiedMinutes[] = {1};

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Minutes after midnight of a valid clock text.
int ClockMinutes(std::string_view s) {
  // Reads fixed positions, so the text must have passed ValidClock: "07:45" gives 7 * 60 + 45 =
  // 465.
  return ((s[0] - '0') * 10 + (s[1] - '0')) * 60 + (s[3] - '0') * 10 + (s[4] - '0');
}

std::optional<base::CivilDate> ReadDate(std::string_view text) {
  auto d = base::ParseDate(text);
  if (!d) return std::nullopt;
  return *d;
}

base::CivilDate DateOf(base::Time t, const base::Zone& zone) {
  base::Time local = t.In(zone);
  return {local.Year(), local.Month(), local.Day()};
}

// Goes through the day number, so month and year ends roll over: 2023-01-31 plus 1 is 2023-02-01.
base::CivilDate AddDays(const base::CivilDate& d, int64_t n) {
  return base::CivilFromDays(base::DaysFromCivil(d.year, d.month, d.day) + n);
}

int WeekdayOf(const base::CivilDate& d) {
  int64_t w = (base::DaysFromCivil(d.year, d.month, d.day) + 4) % 7;  // 1970-01-01 was a Thursday
  // The remainder is negative for dates well before 1970: 1969-12-27 is day -5, which gives -1 and
  // then 6, a Saturday.
  return static_cast<int>(w < 0 ? w + 7 : w);
}

// The point in time of a valid clock text on a date; where summer time skips
// or repeats that wall-clock time, the zone's conversion picks one instant.
base::Time At(const base::CivilDate& d, std::string_view clock, const base::Zone& zone) {
  int m = ClockMinutes(clock);
  return zone.Date(d.year, d.month, d.day, m / 60, m % 60, 0);
}

// The indexes of the rules that can come due: enabled and without a problem.
// Found once per question, not once per day looked at.
std::vector<size_t> Usable(const Schedule& s) {
  std::vector<size_t> out;
  for (size_t i = 0; i < s.Special.size(); ++i) {
    // problem() also vouches for r.Time, which StepsOn hands to At unchecked. The index is kept
    // because it becomes the event's Source.
    if (s.Special[i].Enabled && s.Special[i].problem().empty()) out.push_back(i);
  }
  return out;
}

// The steps of one calendar day, the weekly table first, then the rules in order.
std::vector<Event> StepsOn(const Schedule& s, const std::vector<size_t>& usable, const base::CivilDate& d,
                           const base::Zone& zone) {
  std::vector<Event> out;
  const Day& day = s.Week.Days[WeekdayOf(d)];
  // Only the switch-off becomes a step; the row's On time is looked up later by Restore.
  if (s.Week.Enabled && ValidClock(day.Off)) {
    Event e;
    e.At = At(d, day.Off, zone);
    e.Action = "off";
    e.Source = -1;
    out.push_back(e);
  }
  for (size_t i : usable) {
    const Rule& r = s.Special[i];
    if (!r.applies(d)) continue;
    Event e;
    e.At = At(d, r.Time, zone);
    e.Action = r.Action;
    // Test fields left over in an "off" rule stay out of the event.
    if (r.Action == "test") {
      e.Test = r.Test;
      e.Minutes = r.Minutes;
    }
    e.Source = static_cast<int64_t>(i);
    out.push_back(e);
  }
  return out;
}

}  // namespace

bool ValidClock(std::string_view s) {
  // The length comes first, since the lines below index up to s[4]; "7:45" ends here.
  if (s.size() != 5 || s[2] != ':') return false;
  if (!Digit(s[0]) || !Digit(s[1]) || !Digit(s[3]) || !Digit(s[4])) return false;
  if (s[0] > '2' || (s[0] == '2' && s[1] > '3')) return false;
  return s[3] <= '5';
}

bool Verified(std::string_view test, int64_t minutes) {
  // The quick test has no length, so minutes is ignored; "deep" falls through to false.
  if (test == "quick") return true;
  if (test == "minutes") return std::ranges::find(kVerifiedMinutes, minutes) != std::end(kVerifiedMinutes);
  return false;
}

int64_t Minutes(base::Duration d) {
  const auto& restore = megatec::bounds::kRestoreMinutes;
  if (d >= std::chrono::minutes(restore.Max)) return restore.Max;  // also keeps d + 30 s from overflowing
  // Half a minute is added before the division cuts off the rest: 89 s gives 1, 90 s gives 2.
  int64_t m = (d + std::chrono::seconds(30)) / std::chrono::minutes(1);
  return std::clamp<int64_t>(m, restore.Min, restore.Max);
}

bool Rule::applies(const base::CivilDate& d) const {
  if (Repeat == "once") {
    auto date = ReadDate(Date);
    return date && *date == d;
  }
  if (Repeat == "daily") return true;
  if (Repeat == "weekly") return std::ranges::find(Days, WeekdayOf(d)) != Days.end();
  // A day the month lacks is not moved: a rule for the 31st skips April.
  if (Repeat == "monthly") return Day == d.day;
  return false;
}

std::string Rule::problem() const {
  if (Action != "off" && Action != "test") return "action";
  if (!ValidClock(Time)) return "time";
  if (Repeat == "once") {
    if (!ReadDate(Date)) return "date";
  } else if (Repeat == "daily") {
  } else if (Repeat == "weekly") {
    if (Days.empty()) return "days";
    bool seen[7] = {};
    for (int64_t d : Days) {
      // The range test must stand before seen[d], which it keeps inside the array; a repeated
      // weekday is a fault too.
      if (d < 0 || d > 6 || seen[d]) return "days";
      seen[d] = true;
    }
  } else if (Repeat == "monthly") {
    if (Day < 1 || Day > 31) return "day";
  } else {
    return "repeat";
  }
  // A test rule is done here, so leftover On and OnDate texts are no fault in it.
  if (Action == "test") {
    if (Test != "quick" && Test != "minutes" && Test != "deep") return "test";
    if (Test == "minutes" && !megatec::bounds::kTestMinutes.Allows(Minutes)) return "minutes";
    return "";
  }
  if (!On.empty() && !ValidClock(On)) return "on";
  if (!OnDate.empty()) {
    if (Repeat != "once" || On.empty()) return "onDate";
    auto on_date = ReadDate(OnDate);
    if (!on_date) return "onDate";
    // Read without a check below: Repeat is "once" here, and that branch above has already refused
    // an unreadable Date.
    auto date = ReadDate(Date);
    // Both as UTC wall clocks, so a summer-time change does not count.
    int64_t span = (base::DaysFromCivil(on_date->year, on_date->month, on_date->day) -
                    base::DaysFromCivil(date->year, date->month, date->day)) *
                       1440 +
                   ClockMinutes(On) - ClockMinutes(Time);
    // Off at 23:55 and on at 00:10 the next day is 1440 + 10 - 1435 = 15 minutes, enough; on at
    // 00:00 would be 5 and is refused.
    if (span < 10 || span > megatec::bounds::kRestoreMinutes.Max) return "onDate";
  }
  return "";
}

Rule Rule::trimmed() const {
  Rule r = *this;
  if (r.Repeat != "once") {
    r.Date.clear();
    r.OnDate.clear();
  }
  if (r.Repeat == "weekly") {
    // Sorted so that two rules with the same weekdays in another order compare equal once trimmed.
    std::ranges::sort(r.Days);
  } else {
    r.Days.clear();
  }
  if (r.Repeat != "monthly") r.Day = 0;
  if (r.Action == "test") {
    r.On.clear();
    r.OnDate.clear();
    if (r.Test != "minutes") r.Minutes = 0;
  } else {
    r.Test.clear();
    r.Minutes = 0;
  }
  return r;
}

std::vector<Event> Schedule::Due(base::Time from, base::Time to, const base::Zone& zone) const {
  // The timetable is the wall clock's: a clock set forward brings the last
  // look-back's steps due, one set back none.
  from = from.Wall();
  to = to.Wall();
  if (!to.After(from)) return {};
  base::Time start = from;
  // For a call from 10:00 to 10:05 the window starts at 10:03: a step at 10:02 is dropped, one at
  // 10:04 is due.
  if (to.Sub(from) > kLookBack) start = to.Add(-kLookBack);
  // What fell before the look-back is not made up for.
  base::CivilDate first = DateOf(start, zone), last = DateOf(to, zone);
  const std::vector<size_t> usable = Usable(*this);
  std::vector<Event> steps = StepsOn(*this, usable, first, zone);
  if (last != first) {
    auto more = StepsOn(*this, usable, last, zone);
    steps.insert(steps.end(), more.begin(), more.end());
  }
  // Equal times keep their order: the weekly table, the rules in list order,
  // the first day before the second.
  std::vector<std::pair<size_t, Event*>> due;
  for (size_t i = 0; i < steps.size(); ++i) {
    // The start is excluded and the end included, so a step exactly at to is not repeated by a
    // call that begins there. The pointers lead into steps, which must not grow from here on.
    if (steps[i].At.After(start) && !steps[i].At.After(to)) due.emplace_back(i, &steps[i]);
  }
  std::ranges::sort(due, [](const auto& a, const auto& b) {
    if (a.second->At.Before(b.second->At)) return true;
    if (b.second->At.Before(a.second->At)) return false;
    // std::ranges::sort is not stable; the position in steps is what keeps equal times in order.
    return a.first < b.first;
  });
  std::vector<Event> out;
  out.reserve(due.size());
  for (auto& [i, e] : due) out.push_back(std::move(*e));
  return out;
}

std::optional<Event> Schedule::Next(base::Time now, const base::Zone& zone) const {
  const base::CivilDate today = DateOf(now, zone);
  const std::vector<size_t> usable = Usable(*this);
  for (int d = 0; d < kNextDays; ++d) {
    std::optional<Event> best;
    for (auto& e : StepsOn(*this, usable, AddDays(today, d), zone)) {
      // Strictly before, so on equal times the earlier entry stays: the weekly table, then the
      // lower rule index.
      if (e.At.After(now) && (!best || e.At.Before(best->At))) best = std::move(e);
    }
    if (best) return best;
  }
  return std::nullopt;
}

// Counts from after alone; ev.At is not read, so a caller can pass a later moment such as the
// actual cut.
std::optional<base::Time> Schedule::Restore(const Event& ev, base::Time after, const base::Zone& zone) const {
  if (ev.Action != "off") return std::nullopt;
  const base::CivilDate day = DateOf(after, zone);
  if (ev.Source == -1) {
    // Whether the week is switched on does not matter for the switch-on.
    for (int i = 0; i < 8; ++i) {
      base::CivilDate d = AddDays(day, i);
      const std::string& on = Week.Days[WeekdayOf(d)].On;
      if (!ValidClock(on)) continue;
      base::Time t = At(d, on, zone);
      if (t.After(after)) return t;
    }
    return std::nullopt;
  }
  if (ev.Source < 0 || static_cast<size_t>(ev.Source) >= Special.size()) return std::nullopt;
  const Rule& r = Special[static_cast<size_t>(ev.Source)];
  if (!ValidClock(r.On)) return std::nullopt;
  if (r.Repeat == "once" && !r.OnDate.empty()) {
    auto on_date = ReadDate(r.OnDate);
    if (!on_date) return std::nullopt;
    base::Time t = At(*on_date, r.On, zone);
    // A dated switch-on happens once, so a missed one is not moved to another day.
    if (!t.After(after)) return std::nullopt;
    return t;
  }
  // Without a date the time means its next occurrence: after 22:00, an On of 07:00 falls on
  // tomorrow.
  base::Time t = At(day, r.On, zone);
  if (t.After(after)) return t;
  return At(AddDays(day, 1), r.On, zone);
}

std::string Schedule::Problem() const {
  for (const Day& d : Week.Days) {
    if (!d.Off.empty() && !ValidClock(d.Off)) return "schedule.time";
    if (!d.On.empty() && !ValidClock(d.On)) return "schedule.time";
  }
  if (!bounds::kRules.Allows(Special.size())) return std::string(bounds::kRules.Path);
  for (const Rule& r : Special) {
    // Disabled rules are checked as well, and the first fault in list order is the answer.
    if (auto p = r.problem(); !p.empty()) return "schedule." + p;
  }
  return "";
}

std::optional<int> Schedule::FarRestore(base::Duration lead) const {
  static const std::unique_ptr<base::Zone> kUTC = base::FixedZone(0, "UTC");
  // A Sunday, so adding d days lands on weekday d of the table.
  const base::CivilDate sunday{2023, 1, 1};
  // What Minutes would round past the bound.
  const base::Duration too_far = std::chrono::minutes(megatec::bounds::kRestoreMinutes.Max) + std::chrono::seconds(30);
  for (int d = 0; d < 7; ++d) {
    const std::string& off = Week.Days[d].Off;
    if (!ValidClock(off)) continue;
    Event ev;
    ev.At = At(AddDays(sunday, d), off, *kUTC);
    ev.Action = "off";
    ev.Source = -1;
    const base::Time cut = ev.At.Add(lead);
    // Measured from the cut, not the switch-off: off Sunday 22:00 with a lead of 2 minutes and the
    // next on Sunday 07:00 leaves 6 days, 8 hours and 58 minutes.
    if (auto on = Restore(ev, cut, *kUTC); on && on->Sub(cut) >= too_far) return d;
  }
  return std::nullopt;
}

Schedule Schedule::Trimmed() const {
  Schedule s;
  // The week is copied as it stands, invalid clock texts included; only Sanitized drops those.
  s.Week = Week;
  s.Special.reserve(Special.size());
  for (const Rule& r : Special) s.Special.push_back(r.trimmed());
  return s;
}

Schedule Schedule::Sanitized() const {
  Schedule s;
  s.Week.Enabled = Week.Enabled;
  for (size_t i = 0; i < Week.Days.size(); ++i) {
    if (ValidClock(Week.Days[i].Off)) s.Week.Days[i].Off = Week.Days[i].Off;
    if (ValidClock(Week.Days[i].On)) s.Week.Days[i].On = Week.Days[i].On;
  }
  for (const Rule& r : Special) {
    // Asks whether one more rule would fit, before adding it; faulty rules are skipped and take up
    // no place.
    if (!bounds::kRules.Allows(s.Special.size() + 1)) break;
    if (r.problem().empty()) s.Special.push_back(r.trimmed());
  }
  return s;
}

}  // namespace orvane::schedule
