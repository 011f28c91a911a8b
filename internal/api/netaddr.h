// Host-and-port texts and this computer's network interfaces.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/ip.h"

namespace orvane::api {

// "host:port", "[v6]:port" into host and port, refusing what the standard
// splitter refuses (no port, stray brackets, a bare IPv6 literal).
std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport);
// The reverse; a host holding ":" is bracketed.
std::string JoinHostPort(std::string_view host, std::string_view port);

struct NetInterface {
  std::string Name;
  bool Up = false;
  bool Loopback = false;
  std::vector<base::IP> Addrs;  // in the system's order
};

// The interfaces with their addresses, in the system's order.
base::Result<std::vector<NetInterface>> Interfaces();

// A private IPv4 address (10/8, 172.16/12, 192.168/16) as dotted text; none
// for any other.
std::optional<std::string> PrivateIPv4(const base::IP& ip);
// The private IPv4 addresses (10/8, 172.16/12, 192.168/16, also written in
// IPv6 form) of the interfaces that are up and not loopback, as dotted text.
std::vector<std::string> PrivateIPv4(const std::vector<NetInterface>& ifs);

}  // namespace orvane::api
