#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "internal/api/listen.h"

namespace orvane::api {

std::uintptr_t openListener(int family, int* error) {
  int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    *error = errno;
    return kNoListener;
  }
  return static_cast<std::uintptr_t>(s);
}

void dropListener(std::uintptr_t socket) { (void)::close(static_cast<int>(socket)); }

void keepFromChildren(std::uintptr_t socket) {
  const int fd = static_cast<int>(socket);
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Here the option only lets a new listener take the port while connections
// of the last one wait out their close; a port that another socket listens
// on still refuses the bind.
void claimAddress(std::uintptr_t socket) {
  int one = 1;
  (void)::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

bool addressTaken(int code) { return code == EADDRINUSE; }

// A port below 1024 without the right to it says so in the system's words.
bool addressReserved(int) { return false; }

const char* reservedText() { return ""; }

}  // namespace orvane::api
