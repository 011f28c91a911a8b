// The bounds of the battery settings: one table (bounds.def) that the file's
// sanitizer, the refusal of a settings change and the page all take.
#pragma once

#include "internal/base/bound.h"

namespace orvane::battery::bounds {

#define ORVANE_BOUNDS_TABLE "internal/battery/bounds.def"
#include "internal/base/bound_rows.inc"

}  // namespace orvane::battery::bounds
