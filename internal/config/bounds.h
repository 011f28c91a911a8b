// The bounds of the settings' whole numbers: one table (bounds.def) that the
// file's sanitizer, the refusal of a settings change and the page all take.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace orvane::config {

struct Bound {
  enum class Outside { Clamp, Default };
  std::string_view Path;  // as config.json nests it, and as a refusal names it
  int64_t Min = 0;        // what the file keeps
  int64_t Max = 0;
  Outside Rule = Outside::Clamp;
  int64_t FormMin = 0;  // what a settings change may set
  int64_t FormMax = 0;
  bool Off = false;  // 0 is taken too: switched off

  // v as the settings file keeps it; fallback is the setting's default,
  // for a setting whose value outside its bounds becomes the default.
  constexpr int64_t Kept(int64_t v, int64_t fallback) const {
    if (Off && v <= 0) return 0;
    if (v >= Min && v <= Max) return v;
    return Rule == Outside::Clamp ? std::clamp(v, Min, Max) : fallback;
  }
  // Whether a settings change may set v.
  constexpr bool Allows(int64_t v) const { return (Off && v == 0) || (v >= FormMin && v <= FormMax); }
};

namespace bounds {

#define ORVANE_SETTING(id, path, min, max, outside, form_min, form_max, off) \
  inline constexpr Bound id{path, min, max, Bound::Outside::outside, form_min, form_max, off};
#include "internal/config/bounds.def"
#undef ORVANE_SETTING

// Every row, in the table's order.
inline constexpr Bound kAll[] = {
#define ORVANE_SETTING(id, ...) id,
#include "internal/config/bounds.def"
#undef ORVANE_SETTING
};

}  // namespace bounds

}  // namespace orvane::config
