/*
 * Splits and joins host-and-port texts by the place of colons and brackets alone, without checking
 * that either half is valid, and picks the private IPv4 addresses out of an interface list.
 */
#include "internal/api/netaddr.h"

#include "internal/base/format.h"

namespace orvane::api {

std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view hp) {
  size_t i = hp.rfind(':');
  if (i == std::string_view::npos || hp.empty()) return std::nullopt;
  size_t j = 0, k = 0;
  std::string_view host;
  if (hp.front() == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos) return std::nullopt;
    // The port's colon must follow the bracket at once: in "[::1]:80" end is 4 and i is 5, while
    // in "[::1]" the last colon lies inside the brackets and the text is refused.
    if (end + 1 != i) return std::nullopt;
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  // j and k skip the one legal pair of brackets, so a stray one elsewhere, even in the port, is
  // refused.
  if (hp.substr(j).find('[') != std::string_view::npos) return std::nullopt;
  if (hp.substr(k).find(']') != std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(host), std::string(hp.substr(i + 1)));
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + std::string(port);
  return std::string(host) + ":" + std::string(port);
}

std::optional<std::string> PrivateIPv4(const base::IP& ip) {
  if (!ip.IsPrivateV4()) return std::nullopt;
  // IPv4 is held as ::ffff:a.b.c.d, whichever way it was written.
  return base::Format("%d.%d.%d.%d", ip.bytes[12], ip.bytes[13], ip.bytes[14], ip.bytes[15]);
}

std::vector<std::string> PrivateIPv4(const std::vector<NetInterface>& ifs) {
  std::vector<std::string> out;
  for (const auto& nif : ifs) {
    if (!nif.Up || nif.Loopback) continue;
    for (const auto& ip : nif.Addrs) {
      if (auto p = PrivateIPv4(ip)) out.push_back(std::move(*p));
    }
  }
  return out;
}

}  // namespace orvane::api
