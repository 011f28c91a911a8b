// No service control manager here: every operation answers the clear error.
#include "internal/svc/manager.h"

namespace orvane::svc {

base::Result<std::unique_ptr<Manager>> Connect(bool) {
  return base::Fail(base::Error::New("the Windows service is not supported on this system"));
}

}  // namespace orvane::svc
