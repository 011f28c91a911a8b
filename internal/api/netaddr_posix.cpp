/*
 * Builds the interface list from getifaddrs, which gives an entry per address rather than per
 * interface, so entries sharing a name are gathered into one NetInterface, in the order first met.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "internal/api/netaddr.h"
#include "internal/base/format.h"

namespace orvane::api {

base::Result<std::vector<NetInterface>> Interfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return base::Fail(base::Errorf("route ip+net: %s", std::strerror(errno)));
  std::vector<NetInterface> out;
  // The reference holds only until the next call, since push_back may move the vector's elements.
  auto entry = [&](const char* name, unsigned flags) -> NetInterface& {
    for (auto& nif : out) {
      if (nif.Name == name) return nif;
    }
    NetInterface nif;
    nif.Name = name;
    nif.Up = (flags & IFF_UP) != 0;
    nif.Loopback = (flags & IFF_LOOPBACK) != 0;
    out.push_back(std::move(nif));
    return out.back();
  };
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    // The interface is recorded before its address is looked at, so one without an IP address is
    // still listed.
    NetInterface& nif = entry(a->ifa_name, a->ifa_flags);
    if (a->ifa_addr == nullptr) continue;
    base::IP ip;
    if (a->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      // This is the mapped form ::ffff:a.b.c.d, whose last four bytes PrivateIPv4 prints.
      ip.bytes[10] = ip.bytes[11] = 0xff;
      std::memcpy(&ip.bytes[12], &in->sin_addr, 4);
      ip.v4 = true;
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      std::memcpy(ip.bytes.data(), &in6->sin6_addr, 16);
    } else {
      continue;
    }
    nif.Addrs.push_back(ip);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace orvane::api
