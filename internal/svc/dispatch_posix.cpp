/*
 * Without Windows services, IsService says no and Run fails, body unused.
 */
#include "internal/svc/dispatch.h"

namespace orvane::svc {

bool IsService() { return false; }

base::Error Run(Handler::Body) { return base::Error::New("the Windows service is not supported on this system"); }

}  // namespace orvane::svc
