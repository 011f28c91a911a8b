// The built-in catalog of UPS models with their ratings and batteries: it
// fills in what the owner did not enter, checks the owner's choice and
// suggests the models that match what the UPS reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/battery/settings.h"
#include "internal/megatec/megatec.h"

namespace orvane::catalog {

struct Model {
  std::string Code{};
  std::string Type{};  // "line-interactive", "line-interactive-sine" or "online"
  int64_t VA = 0;
  int64_t Watts = 0;
  int64_t BatteryVolts = 0;  // nominal bank voltage
  int64_t Blocks = 0;        // 12-V battery blocks, 0 when the catalog gives none
  double BlockAh = 0;        // ampere-hours of one block, 0 without blocks

  // Not an online UPS.
  bool Standby() const { return Type != "online"; }
  // Parallel strings of blocks; 0 when BatteryVolts is below 12.
  int64_t Strings() const;
  // Capacity of the bank: Strings × BlockAh.
  double AmpHours() const;

  // Whether the UPS's rating (and its standby flag, when it reports no rated
  // current) matches this model.
  bool Fits(bool standby, const megatec::Rating& r) const;
  // The settings without what this model gives (watts, and amp-hours when the
  // model has blocks); Fill puts them back.
  battery::Settings Fixes(battery::Settings s) const;

  // The seven members in order; with amp_hours, "ampHours" follows them.
  void WriteJson(base::JsonWriter& w, bool amp_hours = false) const;
  friend bool operator==(const Model&, const Model&) = default;
};

class Catalog {
 public:
  Catalog() = default;
  explicit Catalog(std::vector<Model> models) : models_(std::move(models)) {}

  const std::vector<Model>& List() const { return models_; }
  bool Empty() const { return models_.empty(); }

  // The model of a code, trimmed and upper-cased; the empty code never matches.
  std::optional<Model> Find(std::string_view code) const;
  // The models that fit, in catalog order; when the rating gives volts ×
  // amps, nearest VA first (catalog order among equals).
  std::vector<Model> Suggest(bool standby, const megatec::Rating& r) const;
  // The settings completed from the model they name: watts, VA, and the
  // amp-hours when the model gives them.
  battery::Settings Fill(battery::Settings s) const;
  // The model's nominal bank voltage, 0 when the code is not in the catalog.
  double DeclaredBank(std::string_view code) const;

 private:
  std::vector<Model> models_;
};

// A catalog from its JSON form: an array of model objects with exactly the
// seven members; every model is checked, the first bad one fails the parse.
base::Result<Catalog> Parse(std::string_view json);

// The built-in catalog, parsed once; empty if it did not parse.
const Catalog& Models();

// The JSON text of the built-in catalog.
extern const std::string_view kBuiltIn;

}  // namespace orvane::catalog
