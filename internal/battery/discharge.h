// The discharges found in the history: runs of readings on battery.
#pragma once

#include <cstddef>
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

// The same search over points handed in one at a time, in time order. It
// holds the sums of the run under way and at most keep discharges, the
// newest (0: every one), so a month of points needs no list of them.
class DischargeFinder {
 public:
  explicit DischargeFinder(FullFunc full, size_t keep = 0) : full_(std::move(full)), keep_(keep) {}
  void Add(const Point& p);
  // The discharges kept, oldest first.
  std::vector<Discharge> Finish() &&;

 private:
  void close();

  FullFunc full_;
  size_t keep_;
  std::vector<Discharge> found_;
  // The run under way.
  size_t points_ = 0;
  Point first_, last_;
  double minCell_ = 0;
  bool low_ = false;
  double loads_ = 0;
};

}  // namespace orvane::battery
