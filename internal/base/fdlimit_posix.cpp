// The descriptor limit through getrlimit and setrlimit.
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "internal/base/fdlimit.h"
#include "internal/base/format.h"

namespace orvane::base {

// Raising the soft limit to the hard one needs no privilege, and the hard one is passed back
// unchanged: 1024 of 4096 becomes 4096 of 4096.
Error RaiseOpenFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return Errorf("open-file limit: %s", std::strerror(errno));
  if (rl.rlim_cur == rl.rlim_max) return {};
  rl.rlim_cur = rl.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) return Errorf("open-file limit: %s", std::strerror(errno));
  return {};
}

}  // namespace orvane::base
