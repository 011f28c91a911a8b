// The owner's warranty settings (the `warranty` member of the settings file)
// and the dates behind the warranty and battery reminders: when the UPS
// warranty and the battery warranty end and when the battery is due for
// replacement. Dates are calendar dates of a zone, written YYYY-MM-DD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/json_members.h"
#include "internal/base/patch.h"
#include "internal/base/time.h"

namespace orvane::warranty {

// The reminder kinds, in the order Due gives them.
inline constexpr char kUPSWarranty[] = "ups_warranty";
inline constexpr char kBatteryWarranty[] = "battery_warranty";
inline constexpr char kBatteryReplace[] = "battery_replace";

// Months after installation when the battery is due when ReplaceMonths is 0.
inline constexpr int64_t kDefaultReplaceMonths = 36;

// A date coming due.
struct Reminder {
  std::string Kind;  // one of the kinds above
  base::Time Day;    // midnight of the due day
  friend bool operator==(const Reminder&, const Reminder&) = default;
};

// The three dates of the settings; each is the zero time when unknown.
struct KeyDates {
  base::Time UPSEnds;      // end of the UPS warranty
  base::Time BatteryEnds;  // end of the battery warranty
  base::Time ReplaceOn;    // the battery is due for replacement
  friend bool operator==(const KeyDates&, const KeyDates&) = default;
};

struct Settings {
  std::string UPSBought;      // the day the UPS was bought, YYYY-MM-DD, or empty
  int64_t UPSMonths = 0;      // months of UPS warranty; 0 = unknown
  int64_t BatteryMonths = 0;  // months of battery warranty from installation; 0 = unknown
  int64_t ReplaceMonths = 0;  // months from installation to replacement; 0 = the default

  // Empty when the settings are valid at now, else the first failing field:
  // "upsBought" (not a date, after now's date or before the year 2000),
  // "upsMonths", "batteryMonths", "replaceMonths" (outside the bounds of
  // bounds.def). Dates are compared in now's own offset.
  std::string Problem(const base::Time& now) const;
  // Every value in its range: a purchase day that is no date is emptied (its
  // year and the future are not checked), month counts out of range become 0.
  Settings Sanitized() const;
  // ReplaceMonths, or 36 when it is 0.
  int64_t Replace() const;

  // The dates for a battery installed on installed (YYYY-MM-DD, or empty),
  // each at midnight in zone.
  KeyDates Dates(std::string_view installed, const base::Zone& zone) const;
  // The reminders due at now: the known dates, in kind order, that lie 1 to
  // 30 calendar days ahead of now's date. The dates are taken in zone, the
  // zone whose local time now carries (the clock's times are local).
  std::vector<Reminder> Due(std::string_view installed, const base::Time& now,
                            const base::Zone& zone = base::Local()) const;

  // {"upsBought":..,"upsMonths":..,"batteryMonths":..,"replaceMonths":..}, all
  // members always written.
  void WriteJson(base::JsonWriter& w) const;
  // The members present in v (null counts as absent), as a change to apply
  // over settings. A member of the wrong type or an integer out of range is
  // an error; so is, with Unknown::Refuse, a member the settings do not
  // have.
  static base::Result<base::Patch<Settings>> ReadChange(const nlohmann::json& v,
                                                        base::Unknown unknown = base::Unknown::Refuse);
  // ReadChange applied over the current values; a refused change is the
  // error and leaves the settings as they were.
  base::Error ReadJson(const nlohmann::json& v, base::Unknown unknown = base::Unknown::Refuse);

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The calendar date n months after day; a day number the target month does
// not have runs into the first of the month after it (31 January plus one
// month is 1 March).
base::CivilDate AddMonths(const base::CivilDate& day, int64_t n);
// The same for day's calendar date (in its own offset), as midnight in zone.
base::Time AddMonths(const base::Time& day, int64_t n, const base::Zone& zone);

// Whole calendar days from now's date (in now's offset) to day's date (in
// day's offset); negative when day is past. The time of day does not count.
int64_t DaysLeft(const base::Time& day, const base::Time& now);

}  // namespace orvane::warranty
