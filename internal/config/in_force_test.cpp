/*
 * Checks that a run's overrides reach the policy in force within its bounds, and that
 * AgentSettings fills its parts from the matching settings. The first test works on the policy
 * alone, the second on a whole Config with values set by hand.
 */
#include "internal/config/in_force.h"

#include <gtest/gtest.h>

#include "internal/catalog/catalog.h"

namespace orvane::config {
namespace {

using namespace std::chrono_literals;

TEST(Overrides, TheRunsTimersAndDryRunOverTheStoredPolicy) {
  protect::Policy stored = protect::DefaultPolicy();
  // 600 and 90 are within the bounds, so the case without overrides must give them back as they
  // are.
  stored.OnBatterySeconds = 600;
  stored.GraceSeconds = 90;
  struct Case {
    const char* name;
    Overrides run;
    int64_t onBattery, grace;
    bool dryRun;
  } cases[] = {
      {"none", {}, 600, 90, false},
      {"both timers", {.OnBatterySeconds = 0, .GraceSeconds = 5, .DryRun = false}, 0, 5, false},
      {"brought into their bounds",
       {.OnBatterySeconds = 999999, .GraceSeconds = 9999, .DryRun = false},
       172800,
       600,
       false},
      {"dry run forced", {.OnBatterySeconds = -1, .GraceSeconds = -1, .DryRun = true}, 600, 90, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    protect::Policy p = c.run.InForce(stored);
    EXPECT_EQ(p.OnBatterySeconds, c.onBattery);
    EXPECT_EQ(p.GraceSeconds, c.grace);
    EXPECT_EQ(p.DryRun, c.dryRun);
  }
  // A stored dry run stays on without the flag.
  stored.DryRun = true;
  EXPECT_TRUE(Overrides{}.InForce(stored).DryRun);
}

TEST(AgentSettings, EveryPartFromTheSettings) {
  Config c = Default();
  c.HistorySeconds = 60;
  c.RetentionDays = 30;
  // The run below gives 20, so finding 20 and not 45 shows that the override wins over the stored
  // value.
  c.Protect.GraceSeconds = 45;
  c.Alerts = {190, 250};
  // Picks a catalog model with a declared bank voltage above 0, the last one if there are several;
  // otherwise the comparison below could hold on two zeros.
  for (const catalog::Model& m : catalog::Models().List()) {
    if (catalog::Models().DeclaredBank(m.Code) > 0) c.Battery.Model = m.Code;
  }
  c.Battery.Installed = "2023-02-03";
  c.Notify.Reports = {.Daily = true, .Monthly = true, .Hour = 7};
  c.Support.Name = "Shop";
  c.Support.Phone = "0901234567";
  c.Warranty.UPSMonths = 24;
  c.Schedule.Week.Enabled = true;
  agent::Settings s = AgentSettings(c, Overrides{.OnBatterySeconds = -1, .GraceSeconds = 20, .DryRun = true});
  EXPECT_EQ(s.Policy.GraceSeconds, 20);
  EXPECT_TRUE(s.Policy.DryRun);
  EXPECT_EQ(s.HistoryEvery, 60s);
  EXPECT_EQ(s.Retention, 30);
  EXPECT_EQ(s.Alerts, c.Alerts);
  EXPECT_EQ(s.DeclaredBank, catalog::Models().DeclaredBank(c.Battery.Model));
  EXPECT_GT(s.DeclaredBank, 0);
  EXPECT_EQ(s.Schedule, c.Schedule);
  EXPECT_EQ(s.Reports, (agent::ReportSettings{.Daily = true, .Monthly = true, .Hour = 7}));
  EXPECT_EQ(s.Reminders.Warranty, c.Warranty);
  EXPECT_EQ(s.Reminders.Installed, "2023-02-03");
  // The Zalo contact is not set above, so the dealer carries it as empty text.
  EXPECT_EQ(s.Reminders.Dealer, (agent::Dealer{"Shop", "0901234567", ""}));
}

}  // namespace
}  // namespace orvane::config
