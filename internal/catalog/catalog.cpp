/*
 * Reads a JSON array of UPS models, checks it, and answers lookups and matches against the result.
 * Parse decodes the entries first, then normalizes and validates each in turn, so a Catalog that
 * comes from it holds unique, normalized codes and battery voltages that are safe to divide by.
 * Find relies on those codes, and Fill and DeclaredBank go through Find. Suggest filters with
 * Model::Fits and then sorts by distance in VA.
 */
#include "internal/catalog/catalog.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/json_read.h"

namespace orvane::catalog {

namespace {

constexpr std::string_view kTypes[] = {"line-interactive", "line-interactive-sine", "online"};

// The three overloads are chosen by the target's type. An absent member is no error and leaves the
// model's default, so a missing required one is caught later by Problem.
base::Error Member(const base::Members& m, std::string_view name, std::string* to) {
  const auto* v = m.Get(name);
  if (!v) return {};
  auto s = base::AsString(*v);
  if (!s) return base::Errorf("catalog: %s: %w", name, s.error());
  *to = *s;
  return {};
}

base::Error Member(const base::Members& m, std::string_view name, int64_t* to) {
  const auto* v = m.Get(name);
  if (!v) return {};
  auto i = base::AsInt(*v);
  if (!i) return base::Errorf("catalog: %s: %w", name, i.error());
  *to = *i;
  return {};
}

base::Error Member(const base::Members& m, std::string_view name, double* to) {
  const auto* v = m.Get(name);
  if (!v) return {};
  auto d = base::AsNumber(*v);
  if (!d) return base::Errorf("catalog: %s: %w", name, d.error());
  *to = *d;
  return {};
}

base::Result<Model> Decode(const nlohmann::json& v) {
  Model m;
  // The empty model passes here and is refused in Parse for its code, with its row number in the
  // message.
  if (v.is_null()) return m;
  auto members = base::Members::Read(v, {"code", "type", "va", "watts", "batteryVolts", "blocks", "blockAh"});
  if (!members) return base::Fail(base::Errorf("catalog: %w", members.error()));
  // The list is built before the loop starts, so the members are all read and the first error in
  // this order is the one reported.
  for (base::Error err :
       {Member(*members, "code", &m.Code), Member(*members, "type", &m.Type), Member(*members, "va", &m.VA),
        Member(*members, "watts", &m.Watts), Member(*members, "batteryVolts", &m.BatteryVolts),
        Member(*members, "blocks", &m.Blocks), Member(*members, "blockAh", &m.BlockAh)}) {
    if (err) return base::Fail(err);
  }
  return m;
}

// The first problem word of a model whose code is already normal, or empty.
std::string_view Problem(const Model& m, const std::set<std::string>& seen) {
  if (m.Code.size() < 2 || !battery::ValidModel(m.Code)) return "code";
  if (seen.contains(m.Code)) return "code (listed twice)";
  if (std::find(std::begin(kTypes), std::end(kTypes), m.Type) == std::end(kTypes)) return "type";
  if (m.VA < 100 || m.VA > 100000) return "va";
  // The upper limit leans on the VA range checked just before.
  if (m.Watts < 50 || m.Watts > m.VA) return "watts";
  // Has to precede the blocks check, which divides by BatteryVolts / 12 and would divide by zero
  // below 12 V.
  if (m.BatteryVolts < 12 || m.BatteryVolts > 480 || m.BatteryVolts % 12 != 0) return "batteryVolts";
  if (m.Blocks < 0 || m.Blocks % (m.BatteryVolts / 12) != 0 || m.Strings() > 20) return "blocks";
  // The negated comparison also refuses NaN. Blocks and their amp-hours must be both zero or both
  // positive.
  if (!(m.BlockAh >= 0) || (m.Blocks > 0) != (m.BlockAh > 0) || m.AmpHours() > 2000) return "blockAh";
  return {};
}

}  // namespace

int64_t Model::Strings() const {
  // A model not built by Parse may have a lower voltage, and the divisor would then be 0. At 24 V
  // a string takes 2 blocks, so 4 blocks make 2 strings.
  if (BatteryVolts < 12) return 0;
  return Blocks / (BatteryVolts / 12);
}

double Model::AmpHours() const { return static_cast<double>(Strings()) * BlockAh; }

bool Model::Fits(bool standby, const megatec::Rating& r) const {
  if (!(r.BatteryVoltage > 0) || !(std::abs(r.BatteryVoltage - static_cast<double>(BatteryVolts)) < 1)) return false;
  double va = r.Voltage * r.Current;
  if (!(va > 0)) return Standby() == standby;
  // The margin is half an ampere at the rated voltage plus a tenth of the model's VA. For 220 V
  // and 5 A (1100 VA), a 1200 VA model is 100 away with 230 allowed, and a 2000 VA one is 900 away
  // with 310 allowed.
  return std::abs(static_cast<double>(VA) - va) <= 0.5 * r.Voltage + 0.1 * static_cast<double>(VA);
}

battery::Settings Model::Fixes(battery::Settings s) const {
  if (Watts > 0) {
    s.Watts = 0;
    if (AmpHours() > 0) s.AmpHours = 0;
  }
  return s;
}

void Model::WriteJson(base::JsonWriter& w, bool amp_hours) const {
  // The casts give Field one integer type on every platform, since int64_t is long on some.
  w.Object()
      .Field("code", Code)
      .Field("type", Type)
      .Field("va", static_cast<long long>(VA))
      .Field("watts", static_cast<long long>(Watts))
      .Field("batteryVolts", static_cast<long long>(BatteryVolts))
      .Field("blocks", static_cast<long long>(Blocks))
      .Field("blockAh", BlockAh);
  if (amp_hours) w.Field("ampHours", AmpHours());
  w.End();
}

std::optional<Model> Catalog::Find(std::string_view code) const {
  std::string want = battery::NormalModel(code);
  if (want.empty()) return {};
  for (const Model& m : models_) {
    // An exact comparison, so a catalog built directly from a vector must already hold normalized
    // codes.
    if (m.Code == want) return m;
  }
  return {};
}

std::vector<Model> Catalog::Suggest(bool standby, const megatec::Rating& r) const {
  std::vector<Model> out;
  for (const Model& m : models_) {
    if (m.Fits(standby, r)) out.push_back(m);
  }
  double va = r.Voltage * r.Current;
  // Without a usable product the catalog order stands; a NaN distance would also break the
  // ordering that the sort requires.
  if (va > 0) {
    std::stable_sort(out.begin(), out.end(), [va](const Model& a, const Model& b) {
      return std::abs(static_cast<double>(a.VA) - va) < std::abs(static_cast<double>(b.VA) - va);
    });
  }
  return out;
}

battery::Settings Catalog::Fill(battery::Settings s) const {
  auto m = Find(s.Model);
  if (!m) return s;
  s.Watts = m->Watts;
  s.VA = m->VA;
  if (m->AmpHours() > 0) s.AmpHours = m->AmpHours();
  return s;
}

double Catalog::DeclaredBank(std::string_view code) const {
  auto m = Find(code);
  return m ? static_cast<double>(m->BatteryVolts) : 0;
}

base::Result<Catalog> Parse(std::string_view json) {
  auto parsed = base::ParseValue(json);
  if (!parsed) return base::Fail(base::Error::New("catalog: invalid JSON"));
  const nlohmann::json& doc = *parsed;
  if (doc.is_null()) return Catalog();
  if (!doc.is_array()) return base::Fail(base::Error::New("catalog: the catalog is not a JSON array"));
  std::vector<Model> models;
  models.reserve(doc.size());
  for (const auto& entry : doc) {
    auto m = Decode(entry);
    if (!m) return base::Fail(m.error());
    models.push_back(std::move(*m));
  }
  std::set<std::string> seen;
  // Runs after decoding is complete, so a malformed later entry is reported before an invalid
  // value in an earlier one.
  for (size_t i = 0; i < models.size(); ++i) {
    Model& m = models[i];
    // Normalized before the checks, so that codes differing in case or outer blanks count as
    // duplicates.
    m.Code = battery::NormalModel(m.Code);
    std::string_view word = Problem(m, seen);
    if (!word.empty()) {
      std::string name = m.Code.empty() ? base::Format("row %d", i + 1) : m.Code;
      return base::Fail(base::Errorf("%s: %s is not valid", name, word));
    }
    seen.insert(m.Code);
  }
  return Catalog(std::move(models));
}

}  // namespace orvane::catalog
