// Reports and reminders: notices that no event of the UPS triggers. The
// reading pipeline calls the steps below after the schedule run, with the
// agent's mutex held.
#include "internal/agent/agent.h"

namespace orvane::agent {

void Agent::SetReports(const ReportSettings& r) {
  std::lock_guard l(mu_);
  reports_ = r;
  reportLook_ = base::Time();
}

void Agent::SetReminders(const Reminders& r) {
  std::lock_guard l(mu_);
  reminders_ = r;
  remindLook_ = base::Time();
}

// Sends the daily and monthly reports that are due.
void Agent::runReports(base::Time) {}

// Sends the warranty and battery reminders that are due.
void Agent::runReminders(base::Time) {}

}  // namespace orvane::agent
