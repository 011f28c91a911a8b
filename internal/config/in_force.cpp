/*
 * Turns the stored settings into what the agent runs with: the run's overrides are laid over a
 * copy of the protection policy, and the result is packed with the other settings into one value.
 */
#include "internal/config/in_force.h"

#include <chrono>

#include "internal/catalog/catalog.h"

namespace orvane::config {

protect::Policy Overrides::InForce(const protect::Policy& stored) const {
  protect::Policy p = stored;
  if (OnBatterySeconds >= 0) p.OnBatterySeconds = OnBatterySeconds;
  if (GraceSeconds >= 0) p.GraceSeconds = GraceSeconds;
  // The bounds are applied after the timers so that an override is held to them too: 999999
  // seconds on battery comes out as 172800.
  p = SanitizedPolicy(p);
  if (DryRun) p.DryRun = true;
  return p;
}

agent::Reminders RemindersFrom(const Config& c) {
  agent::Reminders r;
  r.Warranty = c.Warranty;
  r.Installed = c.Battery.Installed;
  r.Dealer = agent::Dealer{c.Support.Name, c.Support.Phone, c.Support.Zalo};
  return r;
}

agent::Settings AgentSettings(const Config& c, const Overrides& run) {
  return agent::Settings{
      .Policy = run.InForce(c.Protect),
      .HistoryEvery = std::chrono::seconds(c.HistorySeconds),
      .Retention = c.RetentionDays,
      .Alerts = c.Alerts,
      .DeclaredBank = catalog::Models().DeclaredBank(c.Battery.Model),
      .Schedule = c.Schedule,
      .Reports = agent::ReportSettings{c.Notify.Reports.Daily, c.Notify.Reports.Monthly, c.Notify.Reports.Hour},
      .Reminders = RemindersFrom(c),
  };
}

}  // namespace orvane::config
