/*
 * Turns parsed Megatec replies into one Snapshot, writes it as JSON and reads it back. NewSnapshot
 * derives the state from the status flags and the battery figures from a voltage and the bank's
 * rating, and keeps the status, rating and information as they came. The battery figures carry the
 * scale and cell count they settled on, which CellNow reuses to read the raw voltage the same way.
 * SnapshotFromJson fills a zero Snapshot section by section and derives nothing anew from the
 * status.
 */
#include "internal/ups/snapshot.h"

#include <nlohmann/json.hpp>

#include "internal/base/enum_text.h"
#include "internal/base/format.h"
#include "internal/base/json_read.h"
#include "internal/battery/voltage.h"

namespace orvane::ups {

using megatec::FieldBatteryVoltage;
using megatec::FieldLoadPercent;

namespace {

// None has no row, so its text comes out empty. A new state needs a row here to survive the trip
// through JSON.
constexpr base::EnumText<State> kStateNames[] = {
    {State::Online, "online"},
    {State::OnBattery, "on_battery"},
    {State::LowBattery, "low_battery"},
    {State::Fault, "fault"},
};

}  // namespace

std::string_view StateText(State s) { return base::TextOf(kStateNames, s); }

std::optional<State> StateFromText(std::string_view text) { return base::FromText(kStateNames, text); }

void Battery::WriteJson(base::JsonWriter& w) const {
  w.Object()
      .Field("cellVoltage", CellVoltage)
      .Field("bankVoltage", BankVoltage)
      .Key("cells")
      .Int(Cells)
      .Key("chargePercent")
      .Int(ChargePercent);
  if (ChargeUnknown) w.Field("chargeUnknown", true);
  if (Scale != 0) w.Field("scale", Scale);
  w.End();
}

double Snapshot::CellNow() const {
  if (!Status.Reported(FieldBatteryVoltage)) return 0;
  double cell;
  // With a block factor the cell follows directly: 2 times 12.00 V over 12 cells is 2.0 V.
  // Otherwise the rating is rebuilt at 2 V per cell, so 18 cells give 36 V and a reading of 40.5 V
  // becomes 2.25 V per cell.
  if (Battery.Scale > 0 && Battery.Cells > 0)
    cell = Battery.Scale * Status.BatteryVoltage / static_cast<double>(Battery.Cells);
  else
    cell = battery::Normalize(Status.BatteryVoltage, 2 * static_cast<double>(Battery.Cells)).Cell;
  return battery::Round3(cell);
}

void Snapshot::WriteJson(base::JsonWriter& w) const {
  w.Object().Field("time", Time.RFC3339()).Field("state", StateText(State)).Key("status");
  Status.WriteJson(w);
  w.Key("battery");
  Battery.WriteJson(w);
  w.Key("rating");
  Rating.WriteJson(w);
  w.Key("info");
  Info.WriteJson(w);
  w.End();
}

std::string Snapshot::Json() const {
  base::JsonWriter w;
  WriteJson(w);
  return w.Text();
}

// The order of the checks decides: a failed UPS outranks the rest, and a low battery counts only
// once the mains are gone. Bits 01000000 thus give Online, 11000000 LowBattery and 11010000 Fault.
State StateOf(const megatec::Status& s) {
  if (s.Flags.UPSFailed) return State::Fault;
  if (!s.Flags.UtilityFail) return State::Online;
  if (s.Flags.BatteryLow) return State::LowBattery;
  return State::OnBattery;
}

// Fits volts to the rated bank and derives the charge from the resulting cell voltage. From s come
// the flags, the load and what was reported, but not the battery voltage itself. For 13.6 V on a
// 24 V bank the factor is 2: the bank has 27.2 V and each of 12 cells 2.267 V.
ups::Battery BatteryOf(const megatec::Status& s, double volts, double rated) {
  ups::Battery b;
  int64_t cells = battery::Cells(rated);
  // Without a measurement the cell count still follows from the rating, 12 for 24 V, but voltage
  // and charge stay at 0.
  if (!s.Reported(FieldBatteryVoltage)) {
    b.Cells = cells;
    b.ChargeUnknown = true;
    return b;
  }
  // A battery test discharges with the mains present, so low voltages must still fit: 9.60 V on a
  // 24 V bank becomes 19.2 V, or 1.6 V per cell.
  bool discharging = s.Flags.UtilityFail || s.Flags.TestInProgress;
  battery::FitResult fit = battery::Fit(discharging, volts, rated);
  bool unknown = false;
  // When nothing fits, the voltage is sorted without the rating and the cell count is dropped: 60
  // V against a 24 V bank stays a bank voltage of 60 with a cell voltage of 0.
  if (!fit.Ok) {
    battery::CellBank nb = battery::Normalize(volts, 0);
    fit = {false, nb.Cell, nb.Bank, 0};
    cells = 0;
    unknown = true;
  }
  b.CellVoltage = battery::Round3(fit.Cell);
  b.BankVoltage = battery::Round2(fit.Bank);
  b.Scale = fit.Scale;
  b.Cells = cells;
  // On battery the estimate needs the load, so an unreported load leaves the charge unknown; on
  // mains it does not matter. The negated comparison also catches a NaN cell voltage.
  if (unknown || !(b.CellVoltage > 0) || (s.Flags.UtilityFail && !s.Reported(FieldLoadPercent))) {
    b.ChargeUnknown = true;
    b.ChargePercent = 0;
  } else {
    b.ChargePercent = battery::ChargePercent(s.Flags.UtilityFail, s.LoadPercent, b.CellVoltage);
  }
  return b;
}

Snapshot NewSnapshot(base::Time t, const megatec::Status& s, const megatec::Rating& r, const megatec::Info& i) {
  return NewSnapshot(t, s, r, i, s.BatteryVoltage, r.BatteryVoltage);
}

// Here volts and rated reach only the battery figures. Status keeps the voltage of the reply,
// which CellNow needs.
Snapshot NewSnapshot(base::Time t, const megatec::Status& s, const megatec::Rating& r, const megatec::Info& i,
                     double volts, double rated) {
  Snapshot snap;
  snap.Time = t;
  snap.State = StateOf(s);
  snap.Status = s;
  snap.Battery = BatteryOf(s, volts, rated);
  snap.Rating = r;
  snap.Info = i;
  return snap;
}

// Reading back.
namespace {

using base::Fail;
using nlohmann::json;

base::Error typeError(std::string_view where) {
  return base::Errorf("ups: snapshot member %s has the wrong type", where);
}

// Each reader leaves the target as it is when the member is absent or null.
base::Error readNumber(const json& obj, const char* key, double& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_number()) return typeError(key);
  out = it->get<double>();
  return {};
}

// A fraction is refused, not cut: a loadPercent of 2.5 is a type error.
base::Error readInt(const json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  auto v = base::AsInt(*it);
  if (!v) return typeError(key);
  out = *v;
  return {};
}

base::Error readBool(const json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_boolean()) return typeError(key);
  out = it->get<bool>();
  return {};
}

base::Error readString(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return typeError(key);
  out = it->get<std::string>();
  return {};
}

// The member as an object, nullptr when absent or null; an error otherwise.
base::Result<const json*> readObject(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  if (!it->is_object()) return Fail(typeError(key));
  return &*it;
}

// The readers in the braced list have all run, left to right, before this picks the first error.
// Members after a bad one may therefore be filled, which does no harm as the callers then drop the
// whole snapshot.
base::Error firstOf(std::initializer_list<base::Error> errs) {
  for (const auto& e : errs)
    if (e) return e;
  return {};
}

}  // namespace

base::Result<Snapshot> SnapshotFromJson(const json& v) {
  if (!v.is_object()) return Fail(base::Error::New("ups: a snapshot must be a JSON object"));
  Snapshot s;
  std::string time;
  if (auto e = readString(v, "time", time)) return Fail(e);
  if (!time.empty()) {
    auto t = base::ParseRFC3339(time);
    if (!t) return Fail(base::Errorf("ups: snapshot time: %v", t.error()));
    s.Time = *t;
  }
  std::string state;
  if (auto e = readString(v, "state", state)) return Fail(e);
  // A state this program does not know (a newer dashboard's, say) is no
  // reason to drop the rest of the reading: it reads as no state.
  s.State = StateFromText(state).value_or(State::None);

  auto status = readObject(v, "status");
  if (!status) return Fail(status.error());
  // The Result tells a wrong type from the rest; the pointer inside it is null when the member is
  // absent or null, and otherwise points into v.
  if (const json* st = *status) {
    auto& x = s.Status;
    if (auto e = firstOf(
            {readNumber(*st, "inputVoltage", x.InputVoltage), readNumber(*st, "inputFaultVoltage", x.InputFaultVoltage),
             readNumber(*st, "outputVoltage", x.OutputVoltage), readInt(*st, "loadPercent", x.LoadPercent),
             readNumber(*st, "frequency", x.Frequency), readNumber(*st, "batteryVoltage", x.BatteryVoltage),
             readNumber(*st, "temperature", x.Temperature)}))
      return Fail(e);
    auto flags = readObject(*st, "flags");
    if (!flags) return Fail(flags.error());
    if (const json* f = *flags) {
      auto& g = x.Flags;
      if (auto e =
              firstOf({readBool(*f, "utilityFail", g.UtilityFail), readBool(*f, "batteryLow", g.BatteryLow),
                       readBool(*f, "bypassActive", g.BypassActive), readBool(*f, "upsFailed", g.UPSFailed),
                       readBool(*f, "standbyType", g.StandbyType), readBool(*f, "testInProgress", g.TestInProgress),
                       readBool(*f, "shutdownActive", g.ShutdownActive), readBool(*f, "beeperOn", g.BeeperOn)}))
        return Fail(e);
    }
    // This list has to come back too, or CellNow would take an unreported battery voltage of 0 for
    // a measurement.
    auto un = st->find("unreported");
    if (un != st->end() && !un->is_null())
      if (auto e = x.Unreported.ReadJson(*un)) return Fail(e);
  }

  auto bat = readObject(v, "battery");
  if (!bat) return Fail(bat.error());
  if (const json* b = *bat) {
    auto& x = s.Battery;
    if (auto e = firstOf({readNumber(*b, "cellVoltage", x.CellVoltage), readNumber(*b, "bankVoltage", x.BankVoltage),
                          readInt(*b, "cells", x.Cells), readInt(*b, "chargePercent", x.ChargePercent),
                          readBool(*b, "chargeUnknown", x.ChargeUnknown), readNumber(*b, "scale", x.Scale)}))
      return Fail(e);
  }

  auto rating = readObject(v, "rating");
  if (!rating) return Fail(rating.error());
  if (const json* r = *rating) {
    auto& x = s.Rating;
    if (auto e =
            firstOf({readNumber(*r, "voltage", x.Voltage), readNumber(*r, "current", x.Current),
                     readNumber(*r, "batteryVoltage", x.BatteryVoltage), readNumber(*r, "frequency", x.Frequency)}))
      return Fail(e);
  }

  auto info = readObject(v, "info");
  if (!info) return Fail(info.error());
  if (const json* i = *info) {
    auto& x = s.Info;
    if (auto e = firstOf({readString(*i, "company", x.Company), readString(*i, "model", x.Model),
                          readString(*i, "version", x.Version)}))
      return Fail(e);
  }
  return s;
}

}  // namespace orvane::ups
