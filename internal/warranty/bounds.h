// The bounds of the warranty settings: one table (bounds.def) that the file's
// sanitizer, the refusal of a settings change and the page all take.
#pragma once

#include "internal/base/bound.h"

namespace orvane::warranty::bounds {

#define ORVANE_SETTING ORVANE_BOUND_WHOLE_
#define ORVANE_DECIMAL ORVANE_BOUND_DECIMAL_
#include "internal/warranty/bounds.def"
#undef ORVANE_DECIMAL
#undef ORVANE_SETTING

// Calls f with every row, in the table's order.
template <typename F>
constexpr void Each(F&& f) {
#define ORVANE_SETTING ORVANE_BOUND_EACH_
#define ORVANE_DECIMAL ORVANE_BOUND_EACH_
#include "internal/warranty/bounds.def"
#undef ORVANE_DECIMAL
#undef ORVANE_SETTING
}

}  // namespace orvane::warranty::bounds
