// A setting's bounds, as a package's table (its bounds.def) gives them: what
// the settings file keeps and what a settings change may set; and the limits
// that are no setting's value (a text's length, a list's, a number an order
// carries). The tables are read by the program and, at build time, by the
// page script's join (web-src/bounds.cmake), so that the file's sanitizer, a
// change's refusal and the page all take the same numbers.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <string_view>
#include <utility>

namespace orvane::base {

// What a value outside the file's bounds becomes.
enum class Outside { Clamp, Default };

template <typename T>
struct Bound {
  std::string_view Path;  // as the settings file nests it, and as a refusal names it
  T Min{};                // what the file keeps
  T Max{};
  Outside Rule = Outside::Clamp;
  T FormMin{};  // what a settings change may set
  T FormMax{};
  bool Off = false;  // 0 is taken too: switched off

  // v as the settings file keeps it; fallback is the setting's default,
  // for a setting whose value outside its bounds becomes the default. A
  // decimal that is no number clamps to nothing: it becomes the default.
  constexpr T Kept(T v, T fallback) const {
    if (Off && v <= 0) return v == 0 ? v : T{};
    if (v >= Min && v <= Max) return v;
    if (Rule == Outside::Clamp && v == v) return std::clamp(v, Min, Max);
    return fallback;
  }
  // Whether a settings change may set v (a decimal that is no number never).
  constexpr bool Allows(T v) const { return (Off && v == 0) || (v >= FormMin && v <= FormMax); }
  // The path's last name: the member within the setting's own group.
  constexpr std::string_view Member() const { return Path.substr(Path.rfind('.') + 1); }
};

// A limit that no setting's value is kept by: the length of a text in bytes
// or of a list, or a number that an order to the UPS carries. A change or an
// order outside Min..Max is refused; the settings file keeps what it holds.
struct Limit {
  std::string_view Path;  // as a refusal names it, and the page looks it up
  int64_t Min = 0;
  int64_t Max = 0;

  template <std::integral T>
  constexpr bool Allows(T v) const {
    return std::cmp_greater_equal(v, Min) && std::cmp_less_equal(v, Max);
  }
};

}  // namespace orvane::base

// A table holds rows of three shapes, a whole number, a decimal and a limit:
//   ORVANE_SETTING(id, "path", min, max, Outside, form_min, form_max, off)
//   ORVANE_DECIMAL(id, "path", min, max, Outside, form_min, form_max, off)
//   ORVANE_LIMIT(id, "path", min, max)
// min..max is what the settings file keeps; a value outside becomes the
// nearer bound (Clamp) or the setting's default (Default). form_min..form_max
// is what a settings change may set; it is refused outside, naming path.
// off: 0 is taken as well and kept, the thing switched off, and in the file a
// value at or below 0 becomes 0. A limit's min..max is all a change or an
// order may give (see Limit).
//
// A package's header defines ORVANE_BOUNDS_TABLE as its table's path and
// includes bound_rows.inc in its bounds namespace, for a constant per row,
// Each, the visit of every setting's row, and EachLimit, the visit of every
// limit (see config/bounds.h).
#define ORVANE_BOUND_WHOLE_(id, path, min, max, outside, form_min, form_max, off) \
  inline constexpr ::orvane::base::Bound<int64_t> id{                            \
      path, min, max, ::orvane::base::Outside::outside, form_min, form_max, off};
#define ORVANE_BOUND_DECIMAL_(id, path, min, max, outside, form_min, form_max, off) \
  inline constexpr ::orvane::base::Bound<double> id{                               \
      path, min, max, ::orvane::base::Outside::outside, form_min, form_max, off};
#define ORVANE_BOUND_LIMIT_(id, path, min, max) inline constexpr ::orvane::base::Limit id{path, min, max};
#define ORVANE_BOUND_EACH_(id, ...) f(id);
#define ORVANE_BOUND_SKIP_(...)
