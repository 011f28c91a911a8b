// The settings document of GET /api/settings as an access level may see
// it, and the local-network addresses with their QR codes that the full
// document shows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/api/netaddr.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/config/config.h"
#include "internal/secret/secret.h"

namespace orvane::api {

struct Network;

// The pre-shutdown program's state, read afresh for every document.
struct HookView {
  bool Set = false;
  int64_t TimeoutSeconds = 0;  // left out when 0
  bool Ignored = false;        // hook.json exists but was refused
  friend bool operator==(const HookView&, const HookView&) = default;
};
HookView hookView(const std::string& dir);

// How exposed the connected networks are.
struct NetworkView {
  std::string Category;             // "public", "private" or "unknown"
  std::vector<std::string> Public;  // names of the public networks; left out when empty
  friend bool operator==(const NetworkView&, const NetworkView&) = default;
};
NetworkView networkView(const std::vector<Network>& list, bool known);

// "http://host" with port-80 listeners open, else "http://host:port"; a
// host holding ":" goes into brackets.
std::string phoneURL(std::string_view host, int64_t port, bool short_links);
// One PNG data URL per address, 5 pixels per module; an empty text where a
// code cannot be made.
std::vector<std::string> qrCodes(const std::vector<std::string>& addresses);

// The local-network addresses to show: the address of the default route
// when it is a private IPv4 one; else every private IPv4 address of every
// interface that is up and not loopback, each once, in order.
std::vector<std::string> lanIPs(const std::optional<base::IP>& route,
                                const base::Result<std::vector<NetInterface>>& interfaces);
// The local address the system picks for a route towards a documentation
// address (nothing is sent); none when there is no such route.
std::optional<base::IP> defaultRouteIP();

// The notify member of the settings document: below full access only the
// three switches.
void writeNotifyView(base::JsonWriter& w, const secret::Secrets& secrets, int level, const notify::Settings& n);

// Everything the document is made of, gathered by the caller.
struct SettingsDoc {
  config::Config Config;
  secret::Secrets Secrets;
  int Level = 0;
  bool DryRunForced = false;
  // Full access only (left out when empty).
  std::vector<std::string> Addresses;
  std::vector<std::string> QRCodes;
  std::optional<NetworkView> Network;
  std::string DataDir;
  std::optional<HookView> Hook;
  // The remote-viewing section as encoded JSON; absent without a relay
  // client.
  std::optional<std::string> Remote;

  void WriteJson(base::JsonWriter& w) const;
};

}  // namespace orvane::api
