#include "internal/base/fd.h"

#include <unistd.h>

namespace orvane::base {

void Fd::Reset(int fd) {
  // A close that fails still frees the number: never retried.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

}  // namespace orvane::base
