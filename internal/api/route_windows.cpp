// The address this computer uses toward the default IPv4 route: the source
// the system picks for a documentation address (nothing is sent). A
// datagram socket's connect picks it, as on POSIX; Wine has no route lookup
// of its own (GetBestRoute2 is a stub there), and this way is the same call
// path on both.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "internal/api/settings_doc.h"

namespace orvane::api {

std::optional<base::IP> defaultRouteIP() {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return std::nullopt;  // counted: paired below
  std::optional<base::IP> out;
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s != INVALID_SOCKET) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    const unsigned char doc[4] = {192, 0, 2, 1};
    std::memcpy(&to.sin_addr, doc, 4);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
      sockaddr_in self{};
      int len = sizeof self;
      if (::getsockname(s, reinterpret_cast<sockaddr*>(&self), &len) == 0 && self.sin_family == AF_INET &&
          self.sin_addr.s_addr != 0) {
        out = base::IPv4(&self.sin_addr);
      }
    }
    ::closesocket(s);
  }
  ::WSACleanup();
  return out;
}

}  // namespace orvane::api
