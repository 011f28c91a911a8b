// This computer's interfaces from the adapter list, named as the system
// shows them (the friendly name, in UTF-8).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "internal/api/netaddr.h"
#include "internal/base/adapters.h"
#include "internal/base/format.h"
#include "internal/base/utf16.h"

namespace orvane::api {

base::Result<std::vector<NetInterface>> Interfaces() {
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  std::vector<unsigned char> buf;
  ULONG rc = base::ReadAdapterList(AF_UNSPEC, kFlags, buf);
  // No data means that the system found no addresses for the asked families, which is an empty
  // list here and not a failure.
  if (rc == ERROR_NO_DATA) return std::vector<NetInterface>{};
  if (rc != NO_ERROR) return base::Fail(base::SystemError("route ip+net", rc));
  std::vector<NetInterface> out;
  // The adapters are linked structures inside buf, so buf must outlive the walk; names and
  // addresses are copied out of it.
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr; a = a->Next) {
    NetInterface nif;
    if (a->FriendlyName != nullptr) {
      if (auto name = base::Narrow(a->FriendlyName)) nif.Name = *name;
    }
    // AdapterName is the fallback when the friendly name is absent, empty or not convertible by
    // Narrow.
    if (nif.Name.empty() && a->AdapterName != nullptr) nif.Name = a->AdapterName;
    nif.Up = a->OperStatus == IfOperStatusUp;
    nif.Loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa == nullptr) continue;
      base::IP ip;
      if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        ip.bytes[10] = ip.bytes[11] = 0xff;
        std::memcpy(&ip.bytes[12], &in->sin_addr, 4);
        ip.v4 = true;
      } else if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        std::memcpy(ip.bytes.data(), &in6->sin6_addr, 16);
      } else {
        continue;
      }
      nif.Addrs.push_back(ip);
    }
    out.push_back(std::move(nif));
  }
  return out;
}

}  // namespace orvane::api
