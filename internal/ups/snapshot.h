// One interpreted read of the UPS: time, state, the Megatec status, battery
// figures, rating and information.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/megatec/megatec.h"

namespace orvane::ups {

// The state of one reading. Its text ("online", "on_battery", "low_battery"
// or "fault") is used only where a reading leaves the program: JSON, the
// history file and logs.
enum class State : uint8_t {
  None,  // a zero Snapshot: no reading
  Online,
  OnBattery,
  LowBattery,
  Fault,
};

// The state's text, such as "on_battery"; empty for None.
std::string_view StateText(State s);
// The state a text names; nothing for an unknown or empty text.
std::optional<State> StateFromText(std::string_view text);

// The battery figures of one reading.
struct Battery {
  double CellVoltage = 0;     // volts per 2-V cell, 3 decimals
  double BankVoltage = 0;     // volts of the whole bank, 2 decimals
  int64_t Cells = 0;          // 2-V cells in the bank; 0 when nothing fits
  int64_t ChargePercent = 0;  // 0..100; 0 when unknown
  bool ChargeUnknown = false;
  double Scale = 0;  // block-to-bank factor applied; 0 when none

  // "chargeUnknown" left out when false, "scale" when 0.
  void WriteJson(base::JsonWriter& w) const;
  friend bool operator==(const Battery&, const Battery&) = default;
};

struct Snapshot {
  base::Time Time;  // zero: no reading at all
  ups::State State = ups::State::None;
  megatec::Status Status;
  ups::Battery Battery;
  megatec::Rating Rating;
  megatec::Info Info;

  bool IsZero() const { return Time.IsZero() && State == ups::State::None; }
  // The cell voltage of this very reading (not smoothed), with the
  // interpretation the battery figures settled on; 3 decimals.
  double CellNow() const;

  // {"time":..,"state":..,"status":..,"battery":..,"rating":..,"info":..}
  void WriteJson(base::JsonWriter& w) const;
  std::string Json() const;  // compact, without a final line feed
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Reads a snapshot back from the JSON that WriteJson writes (as the console
// tools and the tray receive it from the dashboard). Missing members stay
// zero and unknown ones are ignored; a member of the wrong type is an error.
base::Result<Snapshot> SnapshotFromJson(const nlohmann::json& v);

State StateOf(const megatec::Status& s);
// The figures of the reading s when its battery voltage is taken to be volts
// (the monitor passes a smoothed value); rated is the bank's rated voltage.
ups::Battery BatteryOf(const megatec::Status& s, double volts, double rated);
Snapshot NewSnapshot(base::Time t, const megatec::Status& s, const megatec::Rating& r, const megatec::Info& i);
// The same with the battery figures of BatteryOf(s, volts, rated).
Snapshot NewSnapshot(base::Time t, const megatec::Status& s, const megatec::Rating& r, const megatec::Info& i,
                     double volts, double rated);

}  // namespace orvane::ups
