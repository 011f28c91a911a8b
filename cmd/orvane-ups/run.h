// The run command's assembly: the agent, its UPS source, the notifier and the
// dashboard server built in a fixed order, run as tasks until the run's
// cancellation, then stopped.
#pragma once

#include <string>

#include "cmd/orvane-ups/options.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/log.h"

namespace orvane::cmd {

// The file in the settings folder that the running agent holds locked.
inline constexpr char kLockFile[] = "agent.lock";

// The simulator's two units, in this order.
inline constexpr const char* kSimModels[] = {"KO1000S", "KL650"};

// Assembles, runs and stops the agent: returns no error after an orderly
// stop, else the start-up error (nothing was started then).
base::Error runAgent(const base::Context& ctx, const base::LogFunc& log, const runOptions& o);

// The forced dry run of the command line: --dry-run, or --sim without
// --no-act.
inline bool forcedDryRun(const runOptions& o) { return o.dryRun || (o.sim && !o.noAct); }

}  // namespace orvane::cmd
