// What the run command does differently as the Windows service: the service
// dispatcher around the agent, the firewall switch, and the network list
// every run hands to the dashboard.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cmd/orvane-ups/options.h"
#include "internal/api/server.h"
#include "internal/base/log.h"
#include "internal/firewall/firewall.h"

namespace orvane::cmd {

// Whether this process runs as the service; asked of the system once.
bool serviceMode();

// The run as the service: the settings folder, agent.log, the dispatcher
// with runAgent as the service's body. The exit code.
int serviceRun(const runOptions& o);

// The dashboard's firewall switch: serialized, and each call applies the
// local-network setting stored in dir at that moment.
std::function<void(bool, int64_t)> switchFirewall(const std::string& dir, const base::LogFunc& log);

// The dashboard's view of the network list.
std::function<std::pair<std::vector<api::Network>, bool>()> connectedNetworks(firewall::Networks& list);

}  // namespace orvane::cmd
