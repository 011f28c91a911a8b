// The schedule run on its own: a step comes due once between two readings,
// a new schedule is looked at from the last run on, and the clock set back
// brings no step twice, even a year of them later.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/agent/schedule_run.h"
#include "internal/base/clock.h"

namespace orvane::agent {
namespace {

using namespace std::chrono_literals;

schedule::Schedule dailyTestAt(const std::string& at) {
  schedule::Rule r;
  r.Enabled = true;
  r.Action = "test";
  r.Repeat = "daily";
  r.Time = at;
  r.Test = "quick";
  schedule::Schedule s;
  s.Special.push_back(r);
  return s;
}

// The wall times of the steps given, as RFC 3339.
std::vector<std::string> stepTimes(const std::vector<schedule::Event>& steps) {
  std::vector<std::string> out;
  for (const auto& s : steps) out.push_back(s.At.In(base::UTCZone()).RFC3339());
  return out;
}

TEST(ScheduleRun, AStepComesOnceAndNotAtTheFirstRun) {
  base::FakeClock clock(*base::ParseRFC3339("2024-03-10T22:00:30Z"));
  ScheduleRun run;
  run.Set(dailyTestAt("22:00"));
  const base::Zone& utc = base::UTCZone();
  // The first run only starts the watch, though the step lies in its look-back.
  EXPECT_TRUE(run.Due(clock.Now(), utc).empty());

  clock.Advance(24h - 60s);  // 22:59:30 the next day
  EXPECT_TRUE(run.Due(clock.Now(), utc).empty());
  clock.Advance(60s);
  const std::vector<schedule::Event> due = run.Due(clock.Now(), utc);
  EXPECT_EQ(stepTimes(due), std::vector<std::string>{"2024-03-11T22:00:00Z"});
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].Action, "test");
  EXPECT_EQ(due[0].Source, 0);
  clock.Advance(30s);
  EXPECT_TRUE(run.Due(clock.Now(), utc).empty());

  // Set back across the step, and forward over it again.
  clock.StepWall(-90s);
  EXPECT_TRUE(run.Due(clock.Now(), utc).empty());
  clock.Advance(60s);
  EXPECT_TRUE(run.Due(clock.Now(), utc).empty());
}

TEST(ScheduleRun, ANewScheduleIsLookedAtFromTheLastRun) {
  base::FakeClock clock(*base::ParseRFC3339("2024-03-10T21:59:30Z"));
  ScheduleRun run;
  const base::Zone& utc = base::UTCZone();
  EXPECT_TRUE(run.Due(clock.Now(), utc).empty());
  run.Set(dailyTestAt("22:00"));
  EXPECT_EQ(run.Schedule(), dailyTestAt("22:00"));
  clock.Advance(60s);
  EXPECT_EQ(stepTimes(run.Due(clock.Now(), utc)), std::vector<std::string>{"2024-03-10T22:00:00Z"});
}

TEST(ScheduleRun, AYearOfDailyStepsIsRememberedWhenTheClockGoesBack) {
  base::FakeClock clock(*base::ParseRFC3339("2024-03-10T21:59:30Z"));
  ScheduleRun run;
  run.Set(dailyTestAt("22:00"));
  const base::Zone& utc = base::UTCZone();
  (void)run.Due(clock.Now(), utc);
  constexpr int kDays = 400;
  int given = 0;
  for (int day = 0; day < kDays; ++day) {
    clock.Advance(60s);  // 22:00:30
    given += static_cast<int>(run.Due(clock.Now(), utc).size());
    clock.Advance(24h - 60s);  // 21:59:30 the next day
    given += static_cast<int>(run.Due(clock.Now(), utc).size());
  }
  ASSERT_EQ(given, kDays);

  clock.StepWall(-kDays * 24h);  // 21:59:30 on the first day
  EXPECT_TRUE(run.Due(clock.Now(), utc).empty());
  clock.Advance(60s);
  EXPECT_TRUE(run.Due(clock.Now(), utc).empty());
}

}  // namespace
}  // namespace orvane::agent
