/*
 * Turns load, battery size and charge into a remaining time. Estimate asks Full for the time of a
 * full battery, Full takes the drawn power from LoadWatts and passes it to Pack::Runtime, and
 * Estimate then scales the result by the charge and caps it. Without a usable capacity, cell count
 * or drawn power, Full falls back to a fixed curve and marks the result as assumed.
 */
#include "internal/battery/runtime.h"

#include <algorithm>
#include <cmath>

#include "internal/battery/voltage.h"

namespace orvane::battery {

namespace {

constexpr double kPeukert = 1.25;
constexpr double kInverter = 0.85;  // share of the battery's power that reaches the load
constexpr double kDefaultPF = 0.9;
constexpr auto kCap = std::chrono::hours(2);

// The floor of 5 % keeps the negative power in Full's fallback curve finite for a load of zero or
// below.
double Fraction(int64_t load) { return std::max(static_cast<double>(load) / 100, 0.05); }

// Held within the range of a duration: a tiny drawn power gives a huge time.
base::Duration Nanos(double ns) { return base::Duration(TruncInt(ns)); }

}  // namespace

base::Duration Pack::Runtime(double watts) const {
  // Written as !(x > 0) so that NaN is refused too; x <= 0 would let it through.
  if (Cells < 1 || !(AmpHours > 0) || !(watts > 0)) return base::Duration(0);
  double current = watts / (static_cast<double>(Cells) * 2);
  // For 7 Ah at 26.47 A this is 20 * (7 / 529.4)^1.25, about 0.09 hours or 323 s. Doubling the
  // current more than halves the time.
  double hours = 20 * std::pow(AmpHours / (current * 20), kPeukert);
  return Nanos(hours * 3.6e12);
}

LoadPower LoadWatts(const Settings& s, const Unit& u, int64_t load) {
  double f = Fraction(load);
  double apparent = s.VA > 0 ? static_cast<double>(s.VA) : u.RatedVolts * u.RatedAmps;
  double rated = s.Watts > 0 ? static_cast<double>(s.Watts) : 0.6 * apparent;
  if (!(apparent > 0)) return {f * rated, rated};
  double pf = s.LoadPF > 0 ? s.LoadPF : kDefaultPF;
  // The cap matters near full load: 1200 VA at 100 % and a factor of 0.9 would give 1080 W from a
  // UPS rated at 720 W.
  return {std::min(apparent * f * pf, rated), rated};
}

FullRun Full(const Settings& s, const Unit& u, int64_t load) {
  double f = Fraction(load);
  double drawn = LoadWatts(s, u, load).Drawn;
  if (s.AmpHours > 0 && drawn > 0 && u.Cells > 0) {
    return {Pack{u.Cells, s.AmpHours}.Runtime(drawn / kInverter), false};
  }
  // 5 minutes at full load, longer at less.
  return {Nanos(300 * std::pow(f, -kPeukert) * 1e9), true};
}

Runtime Estimate(const Settings& s, const Unit& u) {
  FullRun full = Full(s, u, u.LoadPercent);
  double share = std::clamp(static_cast<double>(u.ChargePercent) / 100, 0.0, 1.0);
  base::Duration left = Nanos(static_cast<double>(full.Time.count()) * share);
  Runtime r;
  r.Assumed = full.Assumed;
  // The cap comes after the charge is applied, so a long full time alone does not set Capped:
  // 12688 s at half charge leave 6344 s, below the limit.
  if (left > kCap) {
    r.Capped = true;
    left = kCap;
  }
  r.Seconds = std::chrono::duration_cast<std::chrono::seconds>(left).count();
  return r;
}

void Runtime::WriteJson(base::JsonWriter& w) const {
  w.Object().Field("seconds", static_cast<long long>(Seconds)).Field("capped", Capped).Field("assumed", Assumed).End();
}

}  // namespace orvane::battery
