#include <sys/socket.h>

#include <cerrno>

#include "internal/api/listen.h"

namespace orvane::api {

// Here the option only lets a new listener take the port while connections
// of the last one wait out their close; a port that another socket listens
// on still refuses the bind.
void claimAddress(std::uintptr_t socket) {
  int one = 1;
  (void)::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

bool addressTaken(int code) { return code == EADDRINUSE; }

}  // namespace orvane::api
