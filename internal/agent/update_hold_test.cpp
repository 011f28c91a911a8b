// The update hold on its own: when it runs out, what ends it quietly, and
// that a clock set forward does not end it early.
#include <gtest/gtest.h>

#include <chrono>

#include "internal/agent/update_hold.h"
#include "internal/base/clock.h"

namespace orvane::agent {
namespace {

using namespace std::chrono_literals;

base::FakeClock holdClock() { return base::FakeClock(*base::ParseRFC3339("2024-03-10T10:00:00Z")); }

TEST(UpdateHold, RunsOutAfterItsTimeOnceWithItsVersion) {
  base::FakeClock clock = holdClock();
  UpdateHold hold;
  EXPECT_FALSE(hold.Expire(clock.Now()));  // no hold, nothing to end
  hold.Begin(clock.Now(), "2.0.0");
  EXPECT_TRUE(hold.Held());
  EXPECT_EQ(hold.Until(), clock.Now().Add(180s));

  clock.Advance(179s);
  EXPECT_FALSE(hold.Expire(clock.Now()));
  EXPECT_TRUE(hold.Held());
  clock.Advance(1s);
  EXPECT_EQ(hold.Expire(clock.Now()), "2.0.0: service_running");
  EXPECT_FALSE(hold.Held());
  EXPECT_TRUE(hold.Until().IsZero());
  EXPECT_FALSE(hold.Expire(clock.Now()));  // ended once

  // A later hold carries its own version.
  hold.Begin(clock.Now(), "2.0.1");
  clock.Advance(1h);
  EXPECT_EQ(hold.Expire(clock.Now()), "2.0.1: service_running");
}

TEST(UpdateHold, EndedByHandLeavesNothingToExpire) {
  base::FakeClock clock = holdClock();
  UpdateHold hold;
  hold.Begin(clock.Now(), "2.0.0");
  hold.End();
  EXPECT_FALSE(hold.Held());
  clock.Advance(1h);
  EXPECT_FALSE(hold.Expire(clock.Now()));
}

TEST(UpdateHold, AClockSetForwardDoesNotEndIt) {
  base::FakeClock clock = holdClock();
  UpdateHold hold;
  hold.Begin(clock.Now(), "2.0.0");
  clock.StepWall(1h);
  EXPECT_FALSE(hold.Expire(clock.Now()));
  clock.Advance(180s);
  EXPECT_TRUE(hold.Expire(clock.Now()));
}

}  // namespace
}  // namespace orvane::agent
