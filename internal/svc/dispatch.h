// Serving the process as the service: the dispatcher side.
#pragma once

#include "internal/base/error.h"
#include "internal/svc/handler.h"

namespace orvane::svc {

// Whether the service control manager started this process; false when that
// cannot be told.
bool IsService();

// Serves the process as the service with body as its work; returns once the
// stopped status has been reported, or an error when the process cannot be
// connected to the service manager.
base::Error Run(Handler::Body body);

}  // namespace orvane::svc
