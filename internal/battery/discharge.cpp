#include "internal/battery/discharge.h"

#include <algorithm>
#include <cmath>

namespace orvane::battery {

namespace {

constexpr auto kPause = std::chrono::seconds(75);  // a longer pause ends a run
constexpr auto kShortest = std::chrono::seconds(60);

Discharge Summary(const std::vector<const Point*>& run, const FullFunc& full) {
  const Point& first = *run.front();
  const Point& last = *run.back();
  base::Duration span = last.Time.Sub(first.Time);
  Discharge d;
  d.Start = first.Time;
  d.Seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  d.FromPercent = first.ChargePercent;
  d.ToPercent = last.ChargePercent;
  d.MinCellVolts = first.CellVolts;
  double loads = 0;
  for (const Point* p : run) {
    d.MinCellVolts = std::min(d.MinCellVolts, p->CellVolts);
    d.ReachedLow = d.ReachedLow || p->Low;
    loads += static_cast<double>(p->LoadPercent);
  }
  d.LoadPercent = static_cast<int64_t>(std::round(loads / static_cast<double>(run.size())));
  if (full) {
    base::Duration whole = full(d.LoadPercent).Time;
    if (whole.count() > 0) {
      double drop = std::min(100.0, 100 * static_cast<double>(span.count()) / static_cast<double>(whole.count()));
      d.ExpectedDrop = static_cast<int64_t>(std::round(drop));
    }
  }
  return d;
}

}  // namespace

std::vector<Discharge> Discharges(const std::vector<Point>& points, const FullFunc& full) {
  std::vector<Discharge> out;
  std::vector<const Point*> run;
  auto close = [&] {
    if (run.size() >= 2 && run.back()->Time.Sub(run.front()->Time) >= kShortest) out.push_back(Summary(run, full));
    run.clear();
  };
  for (const Point& p : points) {
    if (!p.OnBattery) {
      close();
      continue;
    }
    if (!run.empty() && p.Time.Sub(run.back()->Time) > kPause) close();
    run.push_back(&p);
  }
  close();
  return out;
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
