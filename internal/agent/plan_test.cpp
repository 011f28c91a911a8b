// A planned shutdown on its own: when it is due, which deadline the loop
// wakes for, and how the view shows it beside the engine's own countdown.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "internal/agent/plan.h"

namespace orvane::agent {
namespace {

using namespace std::chrono_literals;

// A pinned instant, so the tests wait for nothing and read no clock; the deadlines are offsets
// from it.
const base::Time kPlanNow = *base::ParseRFC3339("2024-03-10T10:00:00Z");

Plan manualIn(base::Duration d) {
  return Plan{.reason = "manual", .action = protect::kShutdown, .at = kPlanNow.Add(d), .restore = 5};
}

TEST(PlannedShutdown, DueOnlyAtTheEndOfItsCountdownAndTakenOnce) {
  PlannedShutdown plan;
  EXPECT_FALSE(plan.Due(kPlanNow));
  plan.Set(manualIn(60s));
  EXPECT_FALSE(plan.Due(kPlanNow.Add(59s)));
  EXPECT_FALSE(plan.Take(kPlanNow.Add(59s)));
  EXPECT_TRUE(plan.Waiting());

  // Exactly 60 s is already due, as Due asks only that now is not before the end; 59 s above was
  // one second short.
  std::optional<Plan> due = plan.Take(kPlanNow.Add(60s));
  ASSERT_TRUE(due);
  EXPECT_EQ(due->reason, "manual");
  EXPECT_EQ(due->restore, 5);
  EXPECT_FALSE(plan.Waiting());
  EXPECT_FALSE(plan.Take(kPlanNow.Add(61s)));

  plan.Set(manualIn(60s));
  EXPECT_TRUE(plan.Drop());
  EXPECT_FALSE(plan.Drop());
  // An hour on is far past the 60 s, so only the drop can explain that nothing is due.
  EXPECT_FALSE(plan.Due(kPlanNow.Add(1h)));
}

TEST(PlannedShutdown, TheLoopWakesForTheEarlierDeadline) {
  const std::optional<base::Time> none;
  struct Case {
    const char* name;
    std::optional<base::Duration> plan;
    std::optional<base::Duration> engine;
    std::optional<base::Duration> want;
  } cases[] = {
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"the engine's alone", std::nullopt, 5s, 5s},
      {"the plan's alone", 10s, std::nullopt, 10s},
      {"the engine's first", 10s, 5s, 5s},
      {"the plan's first", 10s, 15s, 10s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlannedShutdown plan;
    if (c.plan) plan.Set(manualIn(*c.plan));
    const std::optional<base::Time> engine = c.engine ? std::optional(kPlanNow.Add(*c.engine)) : none;
    const std::optional<base::Time> want = c.want ? std::optional(kPlanNow.Add(*c.want)) : none;
    // A case without a plan must hand the engine's deadline back unchanged, also when that is
    // empty; with both set the earlier wins, as 10 s against 15 s gives 10 s.
    EXPECT_EQ(plan.Sooner(engine), want);
  }
}

TEST(PlannedShutdown, ShownAsACountdownUnlessTheEngineCountsDown) {
  PlannedShutdown plan;
  protect::Protection idle;
  plan.Show(idle);
  EXPECT_EQ(idle, protect::Protection());  // nothing waits

  plan.Set(manualIn(30s));
  protect::Protection shown;
  plan.Show(shown);
  EXPECT_EQ(shown.Phase, protect::kGrace);
  EXPECT_EQ(shown.Reason, "manual");
  EXPECT_EQ(shown.Deadline, kPlanNow.Add(30s));

  protect::Protection engines;
  engines.Phase = protect::kGrace;
  engines.Reason = "on_battery_timeout";
  engines.Deadline = kPlanNow.Add(10s);
  const protect::Protection before = engines;
  plan.Show(engines);
  // The plan, due after 30 s, is still waiting here. Show looks only at the phase, not at which
  // deadline is earlier, and must leave the Reason and Deadline alone as well.
  EXPECT_EQ(engines, before);
}

}  // namespace
}  // namespace orvane::agent
