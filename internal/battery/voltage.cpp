#include "internal/battery/voltage.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::battery {

// From 2^52 on a double holds no fraction to round, and scaling it up could
// overflow to infinity.
double Round3(double x) { return std::fabs(x) < 0x1p52 ? std::round(x * 1000) / 1000 : x; }
double Round2(double x) { return std::fabs(x) < 0x1p52 ? std::round(x * 100) / 100 : x; }

int64_t TruncInt(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 0x1p63) return std::numeric_limits<int64_t>::max();
  if (x < -0x1p63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

int64_t Cells(double rated) {
  // A rated voltage no battery bank has (not finite, beyond any bank) gives
  // no interpretation rather than an undefined conversion.
  if (!std::isfinite(rated) || std::fabs(rated) > 1e9) return 0;
  return static_cast<int64_t>(std::round(rated / 2));
}

CellBank Normalize(double volts, double rated) {
  int64_t c = Cells(rated);
  if (c >= 1) {
    if (volts < 6) return {volts, static_cast<double>(c) * volts};
    return {volts / static_cast<double>(c), volts};
  }
  if (volts < 6) return {volts, 0};
  return {0, volts};
}

FitResult Fit(bool discharging, double volts, double rated) {
  int64_t c = Cells(rated);
  CellBank nb = Normalize(volts, rated);
  if (c < 1 || (nb.Cell >= 1.5 && nb.Cell <= 2.8)) return {true, nb.Cell, nb.Bank, 0};
  double lo = discharging ? 1.5 : 1.75;
  double hi = discharging ? 2.8 : 2.45;
  // The figure may be that of one 12-V block, or of one 6-V block.
  for (double scale : {rated / 12, rated / 6}) {
    if (!(scale > 1)) continue;
    double cell = scale * volts / static_cast<double>(c);
    if (cell >= lo && cell <= hi) return {true, cell, scale * volts, scale};
  }
  return {};
}

int64_t ChargePercent(bool on_battery, int64_t load, double cell) {
  if (!(cell > 0) || !std::isfinite(cell)) return 0;
  double f;
  if (on_battery) {
    // The load compensates the voltage sag under load.
    f = (cell + 0.0015 * static_cast<double>(load) - 1.75) / 0.33;
  } else if (cell >= 2.2) {
    f = 1;
  } else {
    f = 0.5 + (cell - 2.0) * 0.5 / 0.2;
  }
  f = std::max(0.0, std::min(1.0, f));
  return static_cast<int64_t>(std::round(100 * f));
}

}  // namespace orvane::battery
