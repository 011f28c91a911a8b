// The number of files and sockets this process may hold open at once.
#pragma once

#include "internal/base/error.h"

namespace orvane::base {

// Raises this process's limit on open descriptors to the most the system
// grants it (the soft limit to the hard one), so that the dashboard's
// connections, which are capped well below it, never crowd out the agent's
// own files. Windows has no such limit: nothing to do there.
Error RaiseOpenFileLimit();

}  // namespace orvane::base
