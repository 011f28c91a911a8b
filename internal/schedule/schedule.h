// The owner's timetable of planned work: a weekly table of switch-off and
// switch-on times and a few special rules (bounds.def) that switch it off or
// test the battery. A pure value package: it answers questions about a
// Schedule and changes nothing. Clock times are wall-clock times of a zone
// (the computer's local one unless a caller names another).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/json_members.h"
#include "internal/base/patch.h"
#include "internal/base/time.h"

namespace orvane::schedule {

// One weekday of the weekly table; empty texts mean nothing that day.
struct Day {
  std::string Off;  // switch-off time HH:MM
  std::string On;   // switch-on time HH:MM (the UPS gives power back)
  friend bool operator==(const Day&, const Day&) = default;
};

struct Week {
  bool Enabled = false;     // the table switches off only while this is on
  std::array<Day, 7> Days;  // 0 Sunday .. 6 Saturday
  friend bool operator==(const Week&, const Week&) = default;
};

struct Rule {
  bool Enabled = false;       // a disabled rule is kept and checked, never due
  std::string Action;         // "off" or "test"
  std::string Repeat;         // "once", "daily", "weekly" or "monthly"
  std::string Date;           // once: YYYY-MM-DD
  std::vector<int64_t> Days;  // weekly: weekdays 0..6
  int64_t Day = 0;            // monthly: 1..31
  std::string Time;           // HH:MM at which the rule comes due
  std::string On;             // off: switch-on time HH:MM
  std::string OnDate;         // off with once: date of the switch-on
  std::string Test;           // test: "quick", "minutes" or "deep"
  int64_t Minutes = 0;        // test with minutes: within megatec::bounds::kTestMinutes

  // Whether the rule comes due on the calendar date.
  bool applies(const base::CivilDate& date) const;
  // The code of the rule's first fault ("action", "time", ...), or empty.
  std::string problem() const;
  // A copy without the fields that do not apply to the rule.
  Rule trimmed() const;

  friend bool operator==(const Rule&, const Rule&) = default;
};

// One due or next step.
struct Event {
  base::Time At;
  std::string Action;   // "off" or "test"
  std::string Test;     // a test step's kind, else empty
  int64_t Minutes = 0;  // a test step's minutes, else 0
  int64_t Source = -1;  // -1 the weekly table, else the index of the rule
  friend bool operator==(const Event&, const Event&) = default;
};

struct Schedule {
  schedule::Week Week;
  std::vector<Rule> Special;

  // The steps due after from and up to to, looked back at most 2 minutes,
  // in time order (equal times: the weekly table, then the rules in order).
  std::vector<Event> Due(base::Time from, base::Time to, const base::Zone& zone = base::Local()) const;
  // The first step due strictly after now, within 371 days.
  std::optional<Event> Next(base::Time now, const base::Zone& zone = base::Local()) const;
  // For a switch-off step: the first switch-on time strictly after after.
  std::optional<base::Time> Restore(const Event& ev, base::Time after, const base::Zone& zone = base::Local()) const;
  // Empty when valid, else the code of the first fault: "schedule.time",
  // "schedule.count" or "schedule." followed by a rule's code.
  std::string Problem() const;
  // The first weekday (0 Sunday .. 6 Saturday) whose switch-off the table
  // follows with a switch-on later than the UPS can be told
  // (megatec::bounds::kRestoreMinutes after the output goes off, lead after
  // the switch-off: the countdown and the cut's delay). A row's on time is
  // that weekday's own: an off at 22:00 with an on at 07:00 on one row
  // switches on six days and nine hours later, one with an on at 22:00
  // a week later, past the bound. Nothing when every switch-off fits or
  // has no switch-on. Counted in a week without a summer-time change.
  std::optional<int> FarRestore(base::Duration lead) const;
  // Every rule without the fields that do not apply to it.
  Schedule Trimmed() const;
  // Only valid clock times and the first valid rules, as many as
  // bounds::kRules takes, each trimmed.
  Schedule Sanitized() const;

  // JSON: {"week":{"enabled":..,"days":[7 days]},"special":[...]}, the
  // optional members of days and rules left out when empty or 0.
  void WriteJson(base::JsonWriter& w) const;
  // The members present in v (null counts as absent), as a change to apply
  // over a schedule; a list given replaces the list. "days" of the week must
  // hold seven entries. A member of the wrong type is an error; so is, with
  // Unknown::Refuse, a member the format does not have.
  static base::Result<base::Patch<Schedule>> ReadChange(const nlohmann::json& v,
                                                        base::Unknown unknown = base::Unknown::Refuse);
  // ReadChange applied over the current values; a refused change is the
  // error and leaves the schedule as it was.
  base::Error ReadJson(const nlohmann::json& v, base::Unknown unknown = base::Unknown::Refuse);

  friend bool operator==(const Schedule&, const Schedule&) = default;
};

// d in whole minutes, rounded to the nearest, clamped to what the UPS takes
// (megatec::bounds::kRestoreMinutes): the restore time of a scheduled
// switch-off.
int64_t Minutes(base::Duration d);
// Exactly HH:MM, 00:00 to 23:59.
bool ValidClock(std::string_view text);
// Whether a battery test has been tried on a real UPS: the quick test, and
// the timed test of a verified length.
bool Verified(std::string_view test, int64_t minutes);

}  // namespace orvane::schedule
