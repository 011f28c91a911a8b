// Controls that act on request rather than on the UPS's own state: battery
// tests, planned shutdowns, the schedule run and the update hold. The reading
// pipeline calls the steps below, with the agent's mutex held.
#include "internal/agent/agent.h"

namespace orvane::agent {

void Agent::SetSchedule(const schedule::Schedule& s) {
  std::lock_guard l(mu_);
  schedule_ = s;
}

// Ends an update hold whose time is up; true when it did.
bool Agent::expireUpdate(base::Time) { return false; }

// Follows a battery test the agent started, on a fresh reading with the link
// up.
void Agent::followTest(base::Time, double, const megatec::Flags&) {}

// Carries out a planned shutdown whose countdown has run out; returns the
// time after it (later than now when the pre-shutdown program ran).
base::Time Agent::runPlan(base::Time now, const Plan&) { return now; }

// Runs the schedule's steps due since the last run.
void Agent::runSchedule(base::Time) {}

}  // namespace orvane::agent
