/*
 * Checks, cleans, reads and writes the warranty settings, and turns them into calendar dates and
 * reminders. Dates adds the month counts to the purchase and installation days, and Due keeps
 * those of its dates that are close to now. The arithmetic works on calendar dates, and a zone
 * enters only when a result becomes a midnight. Reading does not check ranges, so out-of-range
 * counts stay until Problem reports them or Sanitized replaces them.
 */
#include "internal/warranty/warranty.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/json_read.h"
#include "internal/warranty/bounds.h"

namespace orvane::warranty {

namespace {

base::Time Midnight(const base::CivilDate& d, const base::Zone& zone) {
  return zone.Date(d.year, d.month, d.day, 0, 0, 0);
}

base::CivilDate DateOf(const base::Time& t) { return {t.Year(), t.Month(), t.Day()}; }

}  // namespace

std::string Settings::Problem(const base::Time& now) const {
  if (!UPSBought.empty()) {
    auto d = base::ParseDate(UPSBought);
    if (!d || d->year < 2000 || *d > DateOf(now)) return "upsBought";
  }
  // The order of the pairs decides which member is named when several are out of bounds.
  for (auto [bound, v] : {std::pair{bounds::kUPSMonths, UPSMonths},
                          {bounds::kBatteryMonths, BatteryMonths},
                          {bounds::kReplaceMonths, ReplaceMonths}}) {
    if (!bound.Allows(v)) return std::string(bound.Member());
  }
  return "";
}

Settings Settings::Sanitized() const {
  Settings s = *this;
  if (!base::ParseDate(s.UPSBought)) s.UPSBought.clear();
  s.UPSMonths = bounds::kUPSMonths.Kept(s.UPSMonths, 0);
  s.BatteryMonths = bounds::kBatteryMonths.Kept(s.BatteryMonths, 0);
  s.ReplaceMonths = bounds::kReplaceMonths.Kept(s.ReplaceMonths, 0);
  return s;
}

int64_t Settings::Replace() const { return ReplaceMonths == 0 ? kDefaultReplaceMonths : ReplaceMonths; }

base::CivilDate AddMonths(const base::CivilDate& day, int64_t n) {
  // Far beyond any warranty, but it keeps the arithmetic from overflowing
  // for whatever count an unchecked value brings.
  n = std::clamp<int64_t>(n, -12'000'000, 12'000'000);
  // Months are counted from year 0 with January as 0, so a carry into another year needs no
  // special case: 31 August 2023 plus 6 is 2023 * 12 + 7 + 6 = 24289, which is year 2024, month 2.
  int64_t index = static_cast<int64_t>(day.year) * 12 + (day.month - 1) + n;
  // Division rounds toward zero, so a negative index is rounded down by hand to keep the month in
  // 1 to 12: index -1 gives year -1, month 12.
  int64_t year = index >= 0 ? index / 12 : -((-index + 11) / 12);
  int month = static_cast<int>(index - year * 12) + 1;
  int y = static_cast<int>(year);
  if (day.day > base::DaysInMonth(y, month)) {
    // The month has no such day: the first of the month after it.
    if (month == 12) return {y + 1, 1, 1};
    return {y, month + 1, 1};
  }
  return {y, month, day.day};
}

base::Time AddMonths(const base::Time& day, int64_t n, const base::Zone& zone) {
  return Midnight(AddMonths(DateOf(day), n), zone);
}

int64_t DaysLeft(const base::Time& day, const base::Time& now) {
  // Subtracting day numbers instead of instants keeps the count whole across a clock change, when
  // a day lasts 23 or 25 hours.
  return base::DaysFromCivil(day.Year(), day.Month(), day.Day()) -
         base::DaysFromCivil(now.Year(), now.Month(), now.Day());
}

KeyDates Settings::Dates(std::string_view installed, const base::Zone& zone) const {
  KeyDates out;
  if (auto bought = base::ParseDate(UPSBought); bought && UPSMonths > 0) {
    out.UPSEnds = Midnight(AddMonths(*bought, UPSMonths), zone);
  }
  if (auto in = base::ParseDate(installed)) {
    if (BatteryMonths > 0) out.BatteryEnds = Midnight(AddMonths(*in, BatteryMonths), zone);
    // No check for a count above 0 here, unlike the two warranties: 0 stands for the default age,
    // so an installation date is enough.
    out.ReplaceOn = Midnight(AddMonths(*in, Replace()), zone);
  }
  return out;
}

std::vector<Reminder> Settings::Due(std::string_view installed, const base::Time& now, const base::Zone& zone) const {
  KeyDates d = Dates(installed, zone);
  std::vector<Reminder> out;
  const Reminder all[] = {{kUPSWarranty, d.UPSEnds}, {kBatteryWarranty, d.BatteryEnds}, {kBatteryReplace, d.ReplaceOn}};
  for (const Reminder& r : all) {
    // A zero time marks an unknown date and must be skipped before any days are counted.
    if (r.Day.IsZero()) continue;
    int64_t left = DaysLeft(r.Day, now);
    if (left >= 1 && left <= 30) out.push_back(r);
  }
  return out;
}

// The member names must stay the same as those in ReadChange, or written settings no longer read
// back.
void Settings::WriteJson(base::JsonWriter& w) const {
  w.Object();
  w.Field("upsBought", UPSBought);
  w.Key("upsMonths").Int(UPSMonths);
  w.Key("batteryMonths").Int(BatteryMonths);
  w.Key("replaceMonths").Int(ReplaceMonths);
  w.End();
}

base::Result<base::Patch<Settings>> Settings::ReadChange(const nlohmann::json& v, base::Unknown unknown) {
  auto m = base::GroupMembers::Read(v, {"upsBought", "upsMonths", "batteryMonths", "replaceMonths"}, unknown);
  if (!m) return base::Fail(base::Errorf("warranty: %w", m.error()));
  base::Patch<Settings> p;
  auto take = [&](std::string_view name, int64_t Settings::*field) {
    return p.Take(*m, "warranty", name, field, base::AsInt);
  };
  // All four members are taken before the first error is looked at; the patch is local, so an
  // error drops whatever was already taken.
  for (auto err : {p.Take(*m, "warranty", "upsBought", &Settings::UPSBought, base::AsString),
                   take("upsMonths", &Settings::UPSMonths), take("batteryMonths", &Settings::BatteryMonths),
                   take("replaceMonths", &Settings::ReplaceMonths)}) {
    if (err) return base::Fail(err);
  }
  return p;
}

base::Error Settings::ReadJson(const nlohmann::json& v, base::Unknown unknown) {
  return base::ApplyRead(ReadChange(v, unknown), *this);
}

}  // namespace orvane::warranty
