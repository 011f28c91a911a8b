/*
 * Cleans, stores and reads the owner's battery settings, and works out the battery's age. Reading
 * checks only types and member names and collects the values in a patch, which ReadJson then
 * applies. Bounds are a separate step: Sanitized returns a copy in which values outside them are
 * cleared. A caller that needs values within bounds must therefore call it after reading.
 */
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
  // These characters take two or three bytes in UTF-8, so the length found is the number of bytes
  // to remove.
  for (std::string_view w : kWide) {
    if (s.starts_with(w)) return w.size();
  }
  return 0;
}

// The same for the end of s. A multi-byte character cannot be recognised from its last byte, so
// the last two and then three bytes are tried. The match must fill the whole tail: for a tail of a
// space and an "x", SpaceAt finds 1 and not 2, and nothing is cut.
size_t SpaceBefore(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s.back());
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (size_t n = 2; n <= 3 && n <= s.size(); ++n) {
    if (SpaceAt(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

// Copies nothing: the result points into the caller's text and is valid only as long as that is.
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
  // Counts bytes. That equals characters for every code that passes, since the loop below refuses
  // any byte outside ASCII.
  if (code.size() > 16) return false;
  for (char c : code) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

Settings Settings::Sanitized() const {
  Settings s = *this;
  // Normalised before the check, so blanks around a code do not count towards its 16 characters.
  s.Model = NormalModel(Model);
  if (!ValidModel(s.Model)) s.Model.clear();
  s.AmpHours = bounds::kAmpHours.Kept(s.AmpHours, 0);
  s.Watts = bounds::kWatts.Kept(s.Watts, 0);
  s.LoadPF = bounds::kLoadPowerFactor.Kept(s.LoadPF, 0);
  // The date must be a real day: 2023-02-29 is cleared. VA is not checked at all and keeps its
  // value from the copy.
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

base::Result<base::Patch<Settings>> Settings::ReadChange(const nlohmann::json& v, base::Unknown unknown) {
  if (!v.is_object()) return base::Fail(base::Error::New("battery: settings must be a JSON object"));
  auto m = base::GroupMembers::Read(v, {"model", "ampHours", "watts", "installed", "loadPowerFactor"}, unknown);
  if (!m) return base::Fail(base::Errorf("battery: %w", m.error()));
  base::Patch<Settings> p;
  // Reads one member into the patch p. The settings themselves are not touched, so an error after
  // several good members leaves nothing half applied.
  auto take = [&](std::string_view name, auto field, auto read) { return p.Take(*m, "battery", name, field, read); };
  // All five reads run while the list is built; the loop then returns the first error in list
  // order, which is not the order of the members in the JSON.
  for (auto err :
       {take("model", &Settings::Model, base::AsString), take("installed", &Settings::Installed, base::AsString),
        take("ampHours", &Settings::AmpHours, base::AsNumber),
        take("loadPowerFactor", &Settings::LoadPF, base::AsNumber), take("watts", &Settings::Watts, base::AsInt)}) {
    if (err) return base::Fail(err);
  }
  return p;
}

base::Error Settings::ReadJson(const nlohmann::json& v, base::Unknown unknown) {
  return base::ApplyRead(ReadChange(v, unknown), *this);
}

Age AgeMonths(std::string_view installed, const base::Time& now) {
  auto date = base::ParseDate(installed);
  if (!date) return {};
  // Midnight of that date in now's offset.
  int64_t start = base::DaysFromCivil(date->year, date->month, date->day) * 86400 - now.Offset();
  // Compares instants, so a date that is still tomorrow in now's zone is refused even if it has
  // begun in UTC. Midnight itself passes and gives an age of 0.
  if (start > now.Unix()) return {};
  int64_t months = (int64_t{now.Year()} - date->year) * 12 + now.Month() - date->month;
  // The last month counts only once its day is reached: from 31 January to 30 March is 1 month, to
  // 31 March 2. A shorter month never reaches day 31, so on 29 February the age is still 0.
  if (now.Day() < date->day) --months;
  if (months < 0) months = 0;
  return {months, true};
}

}  // namespace orvane::battery
