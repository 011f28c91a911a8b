#include "internal/battery/settings.h"

#include <cctype>
#include <cmath>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/json_read.h"
#include "internal/base/names.h"
#include "internal/battery/bounds.h"

namespace orvane::battery {

namespace {

// Length of the white-space character at the start of s (0 when none), as
// Unicode counts white space; the settings come from people and browsers.
size_t SpaceAt(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  static constexpr std::string_view kWide[] = {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                               "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
                                               "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  for (std::string_view w : kWide) {
    if (s.starts_with(w)) return w.size();
  }
  return 0;
}

size_t SpaceBefore(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s.back());
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (size_t n = 2; n <= 3 && n <= s.size(); ++n) {
    if (SpaceAt(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

std::string_view TrimSpace(std::string_view s) {
  while (size_t n = SpaceAt(s)) s.remove_prefix(n);
  while (size_t n = SpaceBefore(s)) s.remove_suffix(n);
  return s;
}

}  // namespace

std::string NormalModel(std::string_view code) {
  return base::Upper(TrimSpace(code));
}

bool ValidModel(std::string_view code) {
  if (code.size() > 16) return false;
  for (char c : code) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

Settings Settings::Sanitized() const {
  Settings s = *this;
  s.Model = NormalModel(Model);
  if (!ValidModel(s.Model)) s.Model.clear();
  s.AmpHours = bounds::kAmpHours.Kept(s.AmpHours, 0);
  s.Watts = bounds::kWatts.Kept(s.Watts, 0);
  s.LoadPF = bounds::kLoadPowerFactor.Kept(s.LoadPF, 0);
  if (!base::ParseDate(s.Installed)) s.Installed.clear();
  return s;
}

void Settings::WriteJson(base::JsonWriter& w) const {
  w.Object()
      .Field("model", Model)
      .Field("ampHours", AmpHours)
      .Field("watts", static_cast<long long>(Watts))
      .Field("installed", Installed)
      .Field("loadPowerFactor", LoadPF)
      .End();
}

base::Error Settings::ReadJson(const nlohmann::json& v, base::Unknown unknown) {
  if (!v.is_object()) return base::Error::New("battery: settings must be a JSON object");
  auto m = base::GroupMembers::Read(v, {"model", "ampHours", "watts", "installed", "loadPowerFactor"}, unknown);
  if (!m) return base::Errorf("battery: %w", m.error());
  Settings next = *this;
  struct Text {
    std::string_view name;
    std::string* to;
  };
  for (Text t : {Text{"model", &next.Model}, Text{"installed", &next.Installed}}) {
    if (const auto* j = m->Get(t.name)) {
      auto s = base::AsString(*j);
      if (!s) return base::Errorf("battery: %s: %w", t.name, s.error());
      *t.to = *s;
    }
  }
  struct Number {
    std::string_view name;
    double* to;
  };
  for (Number n : {Number{"ampHours", &next.AmpHours}, Number{"loadPowerFactor", &next.LoadPF}}) {
    if (const auto* j = m->Get(n.name)) {
      auto d = base::AsNumber(*j);
      if (!d) return base::Errorf("battery: %s: %w", n.name, d.error());
      *n.to = *d;
    }
  }
  if (const auto* j = m->Get("watts")) {
    auto i = base::AsInt(*j);
    if (!i) return base::Errorf("battery: watts: %w", i.error());
    next.Watts = *i;
  }
  *this = std::move(next);
  return {};
}

Age AgeMonths(std::string_view installed, const base::Time& now) {
  auto date = base::ParseDate(installed);
  if (!date) return {};
  // Midnight of that date in now's offset.
  int64_t start = base::DaysFromCivil(date->year, date->month, date->day) * 86400 - now.Offset();
  if (start > now.Unix()) return {};
  int64_t months = (int64_t{now.Year()} - date->year) * 12 + now.Month() - date->month;
  if (now.Day() < date->day) --months;
  if (months < 0) months = 0;
  return {months, true};
}

}  // namespace orvane::battery
