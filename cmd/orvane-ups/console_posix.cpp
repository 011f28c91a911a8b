/*
 * Writes to the chosen standard descriptor, going on after a short write.
 */
#include <errno.h>
#include <unistd.h>

#include "cmd/orvane-ups/console.h"

namespace orvane::cmd {

bool writeStd(stdStream s, std::string_view bytes) {
  const int fd = s == stdStream::out ? STDOUT_FILENO : STDERR_FILENO;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // Interrupted before any byte was written, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace orvane::cmd
