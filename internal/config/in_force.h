// What a run puts in force from the stored settings: the command line's
// overrides, which reach only the protection policy in force (never the
// settings file or the settings document), and the settings the agent runs
// with.
#pragma once

#include <cstdint>

#include "internal/agent/agent.h"
#include "internal/config/config.h"
#include "internal/protect/policy.h"

namespace orvane::config {

struct Overrides {
  int64_t OnBatterySeconds = -1;  // the run's onBatterySeconds when 0 or more
  int64_t GraceSeconds = -1;      // the run's graceSeconds when 0 or more
  bool DryRun = false;            // the run's dry run, forced on

  // The stored policy with the run's timers laid over it, brought into its
  // bounds, and the forced dry run.
  protect::Policy InForce(const protect::Policy& stored) const;
};

// The agent's reminder settings: the warranty, the battery's installation
// day and the support card as the dealer.
agent::Reminders RemindersFrom(const Config& c);

// Everything the agent takes from the settings, with the run's overrides in
// the policy: the policy in force, the history interval and retention, the
// alert band, the configured model's bank voltage, the schedule, the report
// settings and the reminders.
agent::Settings AgentSettings(const Config& c, const Overrides& run);

}  // namespace orvane::config
