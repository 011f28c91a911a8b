// The bounds of the warranty settings: one table (bounds.def) that the file's
// sanitizer, the refusal of a settings change and the page all take.
#pragma once

#include "internal/base/bound.h"

namespace orvane::warranty::bounds {

#define ORVANE_BOUNDS_TABLE "internal/warranty/bounds.def"
#include "internal/base/bound_rows.inc"

}  // namespace orvane::warranty::bounds
