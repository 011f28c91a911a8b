#include <winsock2.h>

#include "internal/api/listen.h"

namespace orvane::api {

// SO_REUSEADDR would let another program bind the dashboard's port while we
// listen on it (and us take one of theirs); exclusive use refuses both.
void claimAddress(std::uintptr_t socket) {
  BOOL one = TRUE;
  (void)::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                     sizeof one);
}

// A port that another socket holds for its own use gives "access denied",
// which reads like a matter of rights.
bool addressTaken(int code) { return code == WSAEADDRINUSE || code == WSAEACCES; }

}  // namespace orvane::api
