// The limits of the schedule: one table (bounds.def) that the schedule's
// checks and the page both take.
#pragma once

#include "internal/base/bound.h"

namespace orvane::schedule::bounds {

#define ORVANE_BOUNDS_TABLE "internal/schedule/bounds.def"
#include "internal/base/bound_rows.inc"

}  // namespace orvane::schedule::bounds
