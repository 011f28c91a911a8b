// The bounds of the notification settings: one table (bounds.def) that the
// file's sanitizer, the refusal of a settings change and the page all take.
#pragma once

#include <cstddef>

#include "internal/base/bound.h"

namespace orvane::notify::bounds {

#define ORVANE_SETTING ORVANE_BOUND_WHOLE_
#define ORVANE_DECIMAL ORVANE_BOUND_DECIMAL_
#include "internal/notify/bounds.def"
#undef ORVANE_DECIMAL
#undef ORVANE_SETTING

// Calls f with every row, in the table's order.
template <typename F>
constexpr void Each(F&& f) {
#define ORVANE_SETTING ORVANE_BOUND_EACH_
#define ORVANE_DECIMAL ORVANE_BOUND_EACH_
#include "internal/notify/bounds.def"
#undef ORVANE_DECIMAL
#undef ORVANE_SETTING
}

// The lengths of the lists, which no box of the page holds: the file keeps
// the first ones, a change that gives more is refused and a pairing past the
// last is turned away.
inline constexpr size_t kMaxRecipients = 5;  // of each bot
inline constexpr size_t kMaxAddresses = 5;   // mail recipients

}  // namespace orvane::notify::bounds
