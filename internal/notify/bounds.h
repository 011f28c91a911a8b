// The bounds of the notification settings: one table (bounds.def) that the
// file's sanitizer, the refusal of a settings change and the page all take.
#pragma once

#include <cstddef>

#include "internal/base/bound.h"

namespace orvane::notify::bounds {

#define ORVANE_BOUNDS_TABLE "internal/notify/bounds.def"
#include "internal/base/bound_rows.inc"

// The lengths of the lists, which no box of the page holds: the file keeps
// the first ones, a change that gives more is refused and a pairing past the
// last is turned away.
inline constexpr size_t kMaxRecipients = 5;  // of each bot
inline constexpr size_t kMaxAddresses = 5;   // mail recipients

}  // namespace orvane::notify::bounds
