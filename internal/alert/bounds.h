// The bounds of the mains band: one table (bounds.def) that the file's
// sanitizer, the refusal of a settings change and the page all take.
#pragma once

#include "internal/base/bound.h"

namespace orvane::alert::bounds {

#define ORVANE_BOUNDS_TABLE "internal/alert/bounds.def"
#include "internal/base/bound_rows.inc"

}  // namespace orvane::alert::bounds
