// What the run command hands the agent and its monitor: the pre-shutdown
// program runner (the agent's Before) and, with --sim, the opener that gives
// the monitor the one simulator.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "internal/base/context.h"
#include "internal/base/log.h"
#include "internal/base/time.h"
#include "internal/battery/settings.h"
#include "internal/hook/hook.h"
#include "internal/monitor/monitor.h"
#include "internal/transport/sim.h"

namespace orvane::cmd {

// The agent's Before: runs the pre-shutdown program kept in the settings
// folder dir under ctx (the run's cancellation), its time cut to the time
// left when that is above 0. Returns "%s, %d s" with the program's status and
// seconds, "" when none is set, or "refused" (logged) when hook.json cannot be
// loaded or trusted. The agent calls it with its mutex released.
std::function<std::string(base::Duration)> beforeShutdown(std::string dir, base::Context ctx, base::LogFunc log);
// The same over another system, for tests.
std::function<std::string(base::Duration)> beforeShutdown(std::string dir, base::Context ctx, base::LogFunc log,
                                                          hook::System& sys);

// The monitor's opener with --sim: the same simulator on every call, never an
// error.
monitor::Opener openSimulator(std::shared_ptr<transport::Sim> sim);

// How long the simulated battery lasts from full at its load: the battery
// model's own figure for the unit the simulator answers as and the battery
// settings, as the dashboard estimates the runtime, so that the runtime
// shown, the charge and the time to low battery agree. The simulator's own
// Runtime when the model gives no figure. Call it before the simulator is
// shared.
base::Duration simRuntime(transport::Sim& sim, const battery::Settings& settings);

}  // namespace orvane::cmd
