/*
 * Defines the errors with which the agent turns down an order, and turns an error into one short
 * code word. Refusal asks base::Is about one table row after another and stops at the first match,
 * so the order of the rows is part of the result. An error without a row comes out as ups_error,
 * so a new refusal needs its own row besides its definition.
 */
#include "internal/agent/refusal.h"

#include <utility>

#include "internal/monitor/monitor.h"

namespace orvane::agent {

const base::Error ErrDryRun = base::Error::New("agent: a dry-run sends nothing to the UPS");
const base::Error ErrOnBattery = base::Error::New("agent: the UPS is running on its battery, or the battery is low");
const base::Error ErrTestRunning = base::Error::New("agent: a battery test is running");
const base::Error ErrNoTest = base::Error::New("agent: no battery test is running");
const base::Error ErrShutdownPlanned = base::Error::New("agent: a shutdown is already on its way");
const base::Error ErrBadTest = base::Error::New("agent: unknown kind of battery test, or minutes out of range");
const base::Error ErrUnverifiedTest =
    base::Error::New("agent: this battery test has not been verified on a real UPS yet");
const base::Error ErrScheduleSoon = base::Error::New("agent: the schedule has something to do within 10 minutes");
const base::Error ErrUpdating = base::Error::New("agent: an update is starting");

std::string Refusal(const base::Error& err) {
  // A joined error may hold several; the first in this order wins.
  const std::pair<const base::Error*, const char*> codes[] = {
      {&monitor::ErrNotConnected, "not_connected"},
      {&ErrDryRun, "dry_run"},
      {&ErrOnBattery, "on_battery"},
      {&ErrTestRunning, "testing"},
      {&ErrNoTest, "not_testing"},
      {&ErrShutdownPlanned, "planned"},
      {&ErrBadTest, "bad_test"},
      {&ErrUnverifiedTest, "unverified"},
      {&ErrScheduleSoon, "schedule_soon"},
      {&ErrUpdating, "updating"},
  };
  // An error joining ErrTestRunning and ErrShutdownPlanned gives testing, as that row comes first.
  for (const auto& [target, code] : codes)
    if (base::Is(err, *target)) return code;
  return "ups_error";
}

}  // namespace orvane::agent
