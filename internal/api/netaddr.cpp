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
    if (end + 1 != i) return std::nullopt;
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (hp.substr(j).find('[') != std::string_view::npos) return std::nullopt;
  if (hp.substr(k).find(']') != std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(host), std::string(hp.substr(i + 1)));
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + std::string(port);
  return std::string(host) + ":" + std::string(port);
}

std::vector<std::string> PrivateIPv4(const std::vector<NetInterface>& ifs) {
  std::vector<std::string> out;
  for (const auto& nif : ifs) {
    if (!nif.Up || nif.Loopback) continue;
    for (const auto& ip : nif.Addrs) {
      // IPv4 is held as ::ffff:a.b.c.d, whichever way it was written.
      bool mapped = true;
      for (int b = 0; b < 10; ++b) mapped = mapped && ip.bytes[b] == 0;
      mapped = mapped && ip.bytes[10] == 0xff && ip.bytes[11] == 0xff;
      if (!mapped) continue;
      uint8_t a = ip.bytes[12], b = ip.bytes[13];
      bool priv = a == 10 || (a == 172 && (b & 0xf0) == 16) || (a == 192 && b == 168);
      if (!priv) continue;
      out.push_back(base::Format("%d.%d.%d.%d", a, b, ip.bytes[14], ip.bytes[15]));
    }
  }
  return out;
}

}  // namespace orvane::api
