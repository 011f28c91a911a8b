// Battery run time: how long a battery bank lasts at a load, and how long the
// battery has left now. Plain functions without state.
#pragma once

#include <cstdint>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/battery/settings.h"

namespace orvane::battery {

// What the UPS reports, as the run-time figures need it.
struct Unit {
  double RatedVolts = 0;  // F reply
  double RatedAmps = 0;   // F reply
  int64_t Cells = 0;      // 2-V cells of the snapshot's battery figures
  int64_t LoadPercent = 0;
  int64_t ChargePercent = 0;
};

// A battery bank.
struct Pack {
  int64_t Cells = 0;
  double AmpHours = 0;

  // Time the bank lasts drawing watts (Peukert over the 20-hour rate,
  // exponent 1.25, 2 V per cell); 0 when the figures are unusable.
  base::Duration Runtime(double watts) const;
};

struct LoadPower {
  double Drawn = 0;  // watts the load draws
  double Rated = 0;  // the UPS's rated watts
};

// The power drawn at load percent (at least 5 %) and the rated power, from the
// settings where they give it, else from the UPS's rating.
LoadPower LoadWatts(const Settings& s, const Unit& u, int64_t load);

struct FullRun {
  base::Duration Time{0};  // how long a full battery lasts
  bool Assumed = false;    // the battery's capacity was unknown: a usual curve was used
  friend bool operator==(const FullRun&, const FullRun&) = default;
};

// How long a full battery lasts at load percent.
FullRun Full(const Settings& s, const Unit& u, int64_t load);

// The remaining battery time of the dashboard state.
struct Runtime {
  int64_t Seconds = 0;
  bool Capped = false;                        // the estimate was cut to its upper bound of 2 hours
  bool Assumed = false;                       // see FullRun
  void WriteJson(base::JsonWriter& w) const;  // {"seconds":..,"capped":..,"assumed":..}
  friend bool operator==(const Runtime&, const Runtime&) = default;
};

// The battery time left at the unit's load and charge.
Runtime Estimate(const Settings& s, const Unit& u);

}  // namespace orvane::battery
