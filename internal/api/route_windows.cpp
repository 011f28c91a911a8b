// The address this computer uses toward the default IPv4 route: the source
// the system picks for a documentation address (nothing is sent).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <netioapi.h>

#include <cstring>

#include "internal/api/settings_doc.h"

namespace orvane::api {

std::optional<base::IP> defaultRouteIP() {
  SOCKADDR_INET dest{};
  dest.Ipv4.sin_family = AF_INET;
  dest.Ipv4.sin_port = htons(9);
  const unsigned char doc[4] = {192, 0, 2, 1};
  std::memcpy(&dest.Ipv4.sin_addr, doc, 4);
  MIB_IPFORWARD_ROW2 route{};
  SOCKADDR_INET source{};
  if (::GetBestRoute2(nullptr, 0, nullptr, &dest, 0, &route, &source) != NO_ERROR) return std::nullopt;
  if (source.si_family != AF_INET) return std::nullopt;
  base::IP ip;
  ip.v4 = true;
  ip.bytes[10] = 0xff;
  ip.bytes[11] = 0xff;
  std::memcpy(&ip.bytes[12], &source.Ipv4.sin_addr, 4);
  return ip;
}

}  // namespace orvane::api
