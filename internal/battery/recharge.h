// The charge shown through and after an outage. On mains the charge is read
// from the cell voltage, and a charger raises that voltage as soon as mains
// returns: a battery the outage left half empty reads full within a minute,
// hours before it is. On battery a reading at rest (once the UPS cut its
// output, or at a lighter load) reads more than is left. Recharge holds the
// charge shown to the lowest the outage showed, plus, once mains is back,
// what a slow charger could have put back since.
#pragma once

#include <cstdint>
#include <optional>

#include "internal/base/time.h"

namespace orvane::battery {

class Recharge {
 public:
  // Slower than a small UPS's charger (those give back some 90 % in 6 to
  // 8 hours), so that the figure shown is never ahead of the battery.
  static constexpr int64_t kPercentPerHour = 10;

  // The charge to show for a reading at t (a clock's time: the recharge is
  // counted in elapsed time), on battery or not, whose voltage gives charge
  // (nothing when unknown): the voltage's figure, but never more than the
  // bound. On battery the bound is the lowest charge shown since the outage
  // began (a battery gains nothing on battery); on mains it grows from there
  // by kPercentPerHour, from the last reading on battery, and ends once it
  // reaches 100.
  std::optional<int64_t> Shown(base::Time t, bool on_battery, std::optional<int64_t> charge);

 private:
  std::optional<int64_t> left_;  // the bound at end_; none: no bound
  base::Time end_;               // the last reading on battery
};

}  // namespace orvane::battery
