// The limits of the numbers in the UPS's orders: one table (bounds.def) that
// the order encoders, the agent's checks, the schedule and the page all take.
#pragma once

#include "internal/base/bound.h"

namespace orvane::megatec::bounds {

#define ORVANE_BOUNDS_TABLE "internal/megatec/bounds.def"
#include "internal/base/bound_rows.inc"

}  // namespace orvane::megatec::bounds
