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
#include "internal/base/time.h"
#include "internal/firewall/firewall.h"
#include "internal/install/plan.h"
#include "internal/install/platform.h"

namespace orvane::cmd {

// Whether this process runs as the service; asked of the system once.
bool serviceMode();

// The run as the service: the settings folder, agent.log, the dispatcher
// with runAgent as the service's body. The exit code.
int serviceRun(const runOptions& o);

// The settings folder made safe at each start of the service, as the
// installer's settings-folder step makes it: its parents made as they are,
// then the folder made with the protected list when missing, its list
// renewed when it is the administrators' alone, or else moved aside and made
// anew; the note that says so, else empty. With trusted (the test copy under
// Wine, which keeps no security descriptors, so that every folder reads as
// a user's) an existing folder is only locked.
base::Result<std::string> guardFolder(install::Files& fs, const std::string& dir, const base::Time& now,
                                      bool trusted);

// The shortcuts of l made to follow the port of dir's settings
// (install::followPort), each one rewritten and any error logged.
void followShortcuts(install::Files& fs, const install::layout& l, const std::string& dir, const base::LogFunc& log);

// The dashboard's firewall switch: serialized, and each call applies the
// local-network setting stored in dir at that moment.
std::function<void(bool, int64_t)> switchFirewall(const std::string& dir, const base::LogFunc& log);

// The dashboard's view of the network list.
std::function<std::pair<std::vector<api::Network>, bool>()> connectedNetworks(firewall::Networks& list);

}  // namespace orvane::cmd
