// The history keeping on its own: how far apart samples are, on mains and
// on battery, and that pruning comes once a calendar day, again after new
// settings, and never early for a clock set forward.
#include <gtest/gtest.h>

#include <chrono>

#include "internal/agent/history.h"
#include "internal/base/clock.h"

namespace orvane::agent {
namespace {

using namespace std::chrono_literals;

TEST(History, SamplesAnIntervalApartAndAtMostTenSecondsOnBattery) {
  struct Step {
    base::Duration after;  // since the reading before
    bool onBattery;
    bool sampled;
  };
  struct Case {
    const char* name;
    base::Duration every;
    std::vector<Step> steps;
  } cases[] = {
      {"on mains", 30s, {{0s, false, true}, {10s, false, false}, {19s, false, false}, {1s, false, true}}},
      {"on battery the interval shrinks",
       30s,
       {{0s, false, true}, {9s, true, false}, {1s, true, true}, {10s, true, true}}},
      {"a shorter interval stays", 5s, {{0s, true, true}, {4s, true, false}, {1s, true, true}}},
      {"back on mains counts from the last sample",
       30s,
       {{0s, true, true}, {10s, true, true}, {10s, false, false}, {20s, false, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::FakeClock clock(*base::ParseRFC3339("2024-03-10T10:00:00Z"));
    History h;
    h.Set(c.every, 90);
    int i = 0;
    for (const Step& s : c.steps) {
      clock.Advance(s.after);
      EXPECT_EQ(h.SampleDue(clock.Now(), s.onBattery), s.sampled) << "step " << i++;
    }
  }
}

TEST(History, PrunesOnceADayAndAgainAfterNewSettings) {
  base::FakeClock clock(*base::ParseRFC3339("2024-03-10T23:00:00Z"));
  History h;
  EXPECT_TRUE(h.PruneDue(clock.Now()));  // the first reading
  clock.Advance(30min);
  EXPECT_FALSE(h.PruneDue(clock.Now()));
  h.Set(10s, 30);
  EXPECT_EQ(h.Every(), 10s);
  EXPECT_EQ(h.Retention(), 30);
  EXPECT_TRUE(h.PruneDue(clock.Now()));
  EXPECT_FALSE(h.PruneDue(clock.Now()));
  clock.Advance(30min);  // the next day
  EXPECT_TRUE(h.PruneDue(clock.Now()));
}

TEST(History, AClockSetForwardBringsNoPruneUntilItIsBelieved) {
  base::FakeClock clock(*base::ParseRFC3339("2024-03-10T10:00:00Z"));
  History h;
  EXPECT_TRUE(h.PruneDue(clock.Now()));
  clock.StepWall(24h);
  EXPECT_FALSE(h.PruneDue(clock.Now()));
  EXPECT_EQ(h.Date(clock.Now()).Wall(), base::ParseRFC3339("2024-03-10T10:00:00Z")->Wall());
  clock.Advance(9min);
  EXPECT_FALSE(h.PruneDue(clock.Now()));
  clock.Advance(1min);  // ahead for ten minutes: believed
  EXPECT_TRUE(h.PruneDue(clock.Now()));
}

}  // namespace
}  // namespace orvane::agent
