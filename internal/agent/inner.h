// Small helpers of the agent's own files (agent.cpp, effects.cpp); nothing
// outside the package uses them.
#pragma once

#include "internal/monitor/monitor.h"

namespace orvane::agent::inner {

inline bool linkOK(const monitor::Reading& r) { return r.Link == monitor::Link::OK; }

}  // namespace orvane::agent::inner
