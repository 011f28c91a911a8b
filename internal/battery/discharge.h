// The discharges found in the history: runs of readings on battery.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/battery/runtime.h"

namespace orvane::battery {

// One history row as the discharge search needs it; every value present.
struct Point {
  base::Time Time{};
  bool OnBattery = false;
  bool Low = false;  // state low battery
  double CellVolts = 0;
  int64_t LoadPercent = 0;
  int64_t ChargePercent = 0;
};

struct Discharge {
  base::Time Start{};       // time of its first point
  int64_t Seconds = 0;      // whole seconds from the first to the last point
  int64_t LoadPercent = 0;  // mean load, rounded
  int64_t FromPercent = 0;  // charge at the first point
  int64_t ToPercent = 0;    // charge at the last point
  double MinCellVolts = 0;
  bool ReachedLow = false;
  // Percent of a full battery a discharge of that length at that load should
  // use; 0 when the full-battery time is unknown.
  int64_t ExpectedDrop = 0;

  // {"start":..,"seconds":..,"loadPercent":..,"fromPercent":..,"toPercent":..,
  //  "minCellVolts":..,"reachedLow":..,"expectedDrop":..}
  void WriteJson(base::JsonWriter& w) const;
  friend bool operator==(const Discharge&, const Discharge&) = default;
};

// How long a full battery lasts at a load percent (Full, bound to the
// settings and unit in use).
using FullFunc = std::function<FullRun(int64_t load)>;

// The discharges among points in time order, oldest first: runs of at least
// two on-battery points without a pause over 75 s, lasting 60 s or more.
std::vector<Discharge> Discharges(const std::vector<Point>& points, const FullFunc& full);

}  // namespace orvane::battery
