// The bounds of the top-level and protection settings: one table
// (bounds.def) that the file's sanitizer, the refusal of a settings change
// and the page all take.
#pragma once

#include <cstdint>

#include "internal/base/bound.h"

namespace orvane::config {

using Bound = base::Bound<int64_t>;

namespace bounds {

#define ORVANE_SETTING ORVANE_BOUND_WHOLE_
#include "internal/config/bounds.def"
#undef ORVANE_SETTING

// Every row, in the table's order.
inline constexpr Bound kAll[] = {
#define ORVANE_SETTING(id, ...) id,
#include "internal/config/bounds.def"
#undef ORVANE_SETTING
};

// Calls f with every row, in the table's order.
template <typename F>
constexpr void Each(F&& f) {
#define ORVANE_SETTING ORVANE_BOUND_EACH_
#include "internal/config/bounds.def"
#undef ORVANE_SETTING
}

}  // namespace bounds

}  // namespace orvane::config
