// IP address literals, read the strict way (no "127.1", no octal, no zones),
// for loopback checks and host-name rules that must not resolve anything.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::base {

struct IP {
  std::array<uint8_t, 16> bytes{};  // IPv4 held as ::ffff:a.b.c.d
  bool v4 = false;                  // written as an IPv4 literal (or mapped)

  // 127.0.0.0/8, ::1, and ::ffff:127.x.y.z.
  bool IsLoopback() const;
  // 10/8, 172.16/12 and 192.168/16, as IPv4 or in its mapped IPv6 form.
  bool IsPrivateV4() const;
  friend bool operator==(const IP&, const IP&) = default;
};

// "a.b.c.d" with four decimal parts 0..255 without leading zeros, or an IPv6
// literal (with "::" and an IPv4 tail allowed, no brackets, no zone).
std::optional<IP> ParseIP(std::string_view text);

// An IPv4 address from its four bytes in network order (as a sockaddr holds
// them).
IP IPv4(const void* bytes);

}  // namespace orvane::base
