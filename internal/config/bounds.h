// The bounds of the top-level and protection settings: one table
// (bounds.def) that the file's sanitizer, the refusal of a settings change
// and the page all take.
#pragma once

#include <cstdint>

#include "internal/base/bound.h"

namespace orvane::config {

using Bound = base::Bound<int64_t>;

namespace bounds {

#define ORVANE_BOUNDS_TABLE "internal/config/bounds.def"
#include "internal/base/bound_rows.inc"

}  // namespace bounds

}  // namespace orvane::config
