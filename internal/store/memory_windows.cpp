#include "internal/store/memory.h"

namespace orvane::store {

// Large pages on Windows need a privilege an agent does not hold, and its
// page faults are cheap anyway: no hint.
void WillFill(void*, size_t) {}

}  // namespace orvane::store
