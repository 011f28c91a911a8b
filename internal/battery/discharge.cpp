/*
 * Turns battery readings, taken one by one in time order, into a list of discharges. Add extends
 * the run under way and ends it at a reading off battery or after a long pause; Finish ends the
 * last one. A points_ of 0 means no run is open, and the other run fields are then stale until the
 * next on-battery point resets them.
 */
#include "internal/battery/discharge.h"

#include <algorithm>
#include <cmath>

#include "internal/battery/voltage.h"

namespace orvane::battery {

namespace {

constexpr auto kPause = std::chrono::seconds(75);  // a longer pause ends a run
constexpr auto kShortest = std::chrono::seconds(60);

}  // namespace

void DischargeFinder::close() {
  const size_t n = points_;
  // Cleared before the early returns, so a run too short to report is dropped as well.
  points_ = 0;
  if (n < 2) return;
  base::Duration span = last_.Time.Sub(first_.Time);
  if (span < kShortest) return;
  Discharge d;
  d.Start = first_.Time;
  d.Seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  d.FromPercent = first_.ChargePercent;
  d.ToPercent = last_.ChargePercent;
  d.MinCellVolts = minCell_;
  d.ReachedLow = low_;
  // Loads of 40 and 41 average 40.5 and give 41.
  d.LoadPercent = TruncInt(std::round(loads_ / static_cast<double>(n)));
  if (full_) {
    base::Duration whole = full_(d.LoadPercent).Time;
    if (whole.count() > 0) {
      // Ten minutes at a load that a full battery carries for forty gives 25; a run longer than
      // the full time stays at 100.
      double drop = std::min(100.0, 100 * static_cast<double>(span.count()) / static_cast<double>(whole.count()));
      d.ExpectedDrop = static_cast<int64_t>(std::round(drop));
    }
  }
  // With keep_ at 3, a fourth discharge pushes out the oldest.
  if (keep_ > 0 && found_.size() == keep_) found_.erase(found_.begin());
  found_.push_back(d);
}

void DischargeFinder::Add(const Point& p) {
  if (!p.OnBattery) {
    close();
    return;
  }
  // A gap of exactly 75 s continues the run. After a longer one, this same point opens the next
  // run below.
  if (points_ > 0 && p.Time.Sub(last_.Time) > kPause) close();
  if (points_ == 0) {
    first_ = p;
    minCell_ = p.CellVolts;
    low_ = false;
    loads_ = 0;
  }
  last_ = p;
  minCell_ = std::min(minCell_, p.CellVolts);
  low_ = low_ || p.Low;
  loads_ += static_cast<double>(p.LoadPercent);
  ++points_;
}

// Callable only on an expiring finder, because the list is moved out of it.
std::vector<Discharge> DischargeFinder::Finish() && {
  close();
  return std::move(found_);
}

std::vector<Discharge> Discharges(const std::vector<Point>& points, const FullFunc& full) {
  DischargeFinder f(full);
  for (const Point& p : points) f.Add(p);
  return std::move(f).Finish();
}

void Discharge::WriteJson(base::JsonWriter& w) const {
  w.Object()
      .Field("start", Start.RFC3339())
      .Field("seconds", static_cast<long long>(Seconds))
      .Field("loadPercent", static_cast<long long>(LoadPercent))
      .Field("fromPercent", static_cast<long long>(FromPercent))
      .Field("toPercent", static_cast<long long>(ToPercent))
      .Field("minCellVolts", MinCellVolts)
      .Field("reachedLow", ReachedLow)
      .Field("expectedDrop", static_cast<long long>(ExpectedDrop))
      .End();
}

}  // namespace orvane::battery
