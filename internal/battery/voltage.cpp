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

namespace {

// The two lines from the cell voltage to the charge: on battery from 1.75 V
// (less the sag of the load) over 0.33 V; on mains 50 % at 2.0 V, full at 2.2 V.
constexpr double kSag = 0.0015;  // volts a load percent
constexpr double kEmpty = 1.75, kSpan = 0.33;
constexpr double kHalf = 2.0, kFull = 2.2, kRise = 0.2;  // kRise: the literal, not kFull - kHalf, whose double differs

}  // namespace

int64_t ChargePercent(bool on_battery, int64_t load, double cell) {
  if (!(cell > 0) || !std::isfinite(cell)) return 0;
  double f;
  if (on_battery) {
    // The load compensates the voltage sag under load.
    f = (cell + kSag * static_cast<double>(load) - kEmpty) / kSpan;
  } else if (cell >= kFull) {
    f = 1;
  } else {
    f = 0.5 + (cell - kHalf) * 0.5 / kRise;
  }
  f = std::max(0.0, std::min(1.0, f));
  return static_cast<int64_t>(std::round(100 * f));
}

double CellVolts(bool on_battery, int64_t load, double charge) {
  if (on_battery) return kEmpty - kSag * static_cast<double>(load) + kSpan * charge;
  return kHalf + (charge - 0.5) * kRise / 0.5;
}

}  // namespace orvane::battery
