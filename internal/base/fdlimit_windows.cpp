// Windows counts no descriptors against a per-process limit of this kind:
// sockets and file handles are bounded only by memory.
#include "internal/base/fdlimit.h"

namespace orvane::base {

Error RaiseOpenFileLimit() { return {}; }

}  // namespace orvane::base
