// Battery arithmetic of the Megatec vocabulary: how the battery voltage a UPS
// reports (per cell, per 12-V or 6-V block, or for the whole bank) becomes a
// cell and bank voltage and a charge estimate. Pure functions, no failures.
#pragma once

#include <cstdint>

namespace orvane::battery {

// Number of 2-V cells in a bank of the rated voltage (12 V -> 6; 0 -> 0).
int64_t Cells(double rated);

struct CellBank {
  double Cell = 0;  // volts per 2-V cell
  double Bank = 0;  // volts of the whole bank
  friend bool operator==(const CellBank&, const CellBank&) = default;
};

// A figure below 6 V is a per-cell voltage, one of 6 V or more the bank's.
CellBank Normalize(double volts, double rated);

struct FitResult {
  bool Ok = false;
  double Cell = 0;
  double Bank = 0;
  // Factor applied to the reported figure to give the bank voltage when it
  // was that of a block; 0 when the figure was usable as it stood.
  double Scale = 0;
  friend bool operator==(const FitResult&, const FitResult&) = default;
};

// The reading of the reported figure that gives a plausible cell voltage.
FitResult Fit(bool discharging, double volts, double rated);

// Estimated charge 0..100 from the cell voltage (load in percent compensates
// the sag on battery).
int64_t ChargePercent(bool on_battery, int64_t load, double cell);

// The cell voltage whose ChargePercent is charge (a share, 0..1): on battery
// the sagging voltage under load, on mains the charging one (2.2 V for a
// full battery). A simulated battery reports it so that the charge shown is
// its own.
double CellVolts(bool on_battery, int64_t load, double charge);

// Halves away from zero.
double Round3(double x);
double Round2(double x);
// x truncated toward zero, held within the 64-bit range (NaN gives 0): a
// figure from the UPS or a history file may be any size.
int64_t TruncInt(double x);

}  // namespace orvane::battery
