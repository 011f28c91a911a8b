// Why a control of the agent did not act: the refusal errors of battery
// tests, planned shutdowns and the update hold, and the short code words the
// dashboard and the event log use for them.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace orvane::agent {

// "agent: a dry-run sends nothing to the UPS"
extern const base::Error ErrDryRun;
// "agent: the UPS is running on its battery, or the battery is low"
extern const base::Error ErrOnBattery;
// "agent: a battery test is running"
extern const base::Error ErrTestRunning;
// "agent: no battery test is running"
extern const base::Error ErrNoTest;
// "agent: a shutdown is already on its way"
extern const base::Error ErrShutdownPlanned;
// "agent: unknown kind of battery test, or minutes out of range"
extern const base::Error ErrBadTest;
// "agent: this battery test has not been verified on a real UPS yet"
extern const base::Error ErrUnverifiedTest;
// "agent: the schedule has something to do within 10 minutes"
extern const base::Error ErrScheduleSoon;
// "agent: an update is starting"
extern const base::Error ErrUpdating;

// The code word of an error, looked for through wrapping in this order:
// not_connected (monitor::ErrNotConnected), dry_run, on_battery, testing,
// not_testing, planned, bad_test, unverified, schedule_soon, updating; any
// other error (a failed UPS order, a restore time out of range) is
// ups_error. Meant for errors that are not nil.
std::string Refusal(const base::Error& err);

}  // namespace orvane::agent
