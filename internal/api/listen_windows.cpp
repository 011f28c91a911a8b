#include <winsock2.h>

#include "internal/api/listen.h"

namespace orvane::api {

// Made so at once, not afterwards: a program started meanwhile by another
// thread would inherit it.
std::uintptr_t openListener(int family, int* error) {
  SOCKET s = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    *error = ::WSAGetLastError();
    return kNoListener;
  }
  return static_cast<std::uintptr_t>(s);
}

void dropListener(std::uintptr_t socket) { (void)::closesocket(static_cast<SOCKET>(socket)); }

void keepFromChildren(std::uintptr_t socket) {
  (void)::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

// SO_REUSEADDR would let another program bind the dashboard's port while we
// listen on it (and us take one of theirs); exclusive use refuses both.
void claimAddress(std::uintptr_t socket) {
  BOOL one = TRUE;
  (void)::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                     sizeof one);
}

// With exclusive use asked, a port another socket holds, however it holds
// it, gives "address in use".
bool addressTaken(int code) { return code == WSAEADDRINUSE; }

// "Access denied" to a socket that asks for exclusive use: the port lies in
// a range the system keeps for itself (Hyper-V, WSL and container networks
// reserve such ranges, which can move at each start), or a security program
// keeps it.
bool addressReserved(int code) { return code == WSAEACCES; }

const char* reservedText() {
  return "Windows keeps this port from programs, as it does the ports of the ranges it reserves (\"netsh "
         "interface ipv4 show excludedportrange protocol=tcp\" lists them): set another \"port\" in config.json";
}

}  // namespace orvane::api
