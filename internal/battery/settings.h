// What the owner says about the UPS and its battery: the battery settings of
// the settings file, their bounds, and the battery's age.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/json_members.h"
#include "internal/base/patch.h"
#include "internal/base/time.h"

namespace orvane::battery {

// The `battery` member of the settings file.
struct Settings {
  std::string Model{};      // catalog code of the UPS model, empty when none is chosen
  double AmpHours = 0;      // capacity of the bank, 0 = unknown
  int64_t Watts = 0;        // rated output power, 0 = unknown
  std::string Installed{};  // year-month-day, empty when unknown
  double LoadPF = 0;        // power factor of the load, 0 = the default 0.9
  int64_t VA = 0;           // rated apparent power; in memory only, set from the catalog

  // A copy with every value out of its bounds (bounds.def) cleared.
  Settings Sanitized() const;

  // {"model":..,"ampHours":..,"watts":..,"installed":..,"loadPowerFactor":..}
  // (VA is not stored).
  void WriteJson(base::JsonWriter& w) const;
  // The members present in a JSON object, as a change to apply over
  // settings: an absent or null member changes nothing, names match exactly
  // or else ignoring case; a value of the wrong type (or a watts figure that
  // is no whole number in range) is an error, and so is, with
  // Unknown::Refuse, a member the settings do not have.
  static base::Result<base::Patch<Settings>> ReadChange(const nlohmann::json& v,
                                                        base::Unknown unknown = base::Unknown::Refuse);
  // ReadChange applied over the current values; a refused change is the
  // error and leaves the settings unchanged.
  base::Error ReadJson(const nlohmann::json& v, base::Unknown unknown = base::Unknown::Refuse);

  friend bool operator==(const Settings&, const Settings&) = default;
};

// A model code as the catalog spells it: surrounding white space removed,
// ASCII letters upper-cased.
std::string NormalModel(std::string_view code);

// At most 16 characters, each an ASCII letter, digit or "-"; empty passes.
bool ValidModel(std::string_view code);

struct Age {
  int64_t Months = 0;
  bool Ok = false;  // false when the date does not parse or lies after now
  friend bool operator==(const Age&, const Age&) = default;
};

// Whole months from the installation date (year-month-day, taken in now's
// offset) to now; never below 0.
Age AgeMonths(std::string_view installed, const base::Time& now);

}  // namespace orvane::battery
