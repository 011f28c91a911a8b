#include "internal/base/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orvane::base {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

TEST(BaseClock, SystemClockIsTheWallClockInTheLocalZone) {
  Time before = Time::FromSys(std::chrono::system_clock::now());
  Time now = SystemClock().Now();
  Time after = Time::FromSys(std::chrono::system_clock::now());
  EXPECT_FALSE(now.Before(before));
  EXPECT_FALSE(after.Before(now));
  EXPECT_EQ(now.Offset(), Local().OffsetAt(now.Unix()));
}

TEST(BaseClock, SystemSleepEndsWithItsContext) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  EXPECT_TRUE(SystemClock().Sleep(ctx, seconds(0)));
  cancel();
  EXPECT_FALSE(SystemClock().Sleep(ctx, hours(1)));  // returns at once
  EXPECT_FALSE(SystemClock().Sleep(ctx, seconds(0)));
  EXPECT_FALSE(SystemClock().SleepUntil(ctx, SystemClock().Now().Add(hours(1))));
  EXPECT_TRUE(SystemClock().SleepUntil(Context::Background(), SystemClock().Now().Add(-hours(1))));
}

TEST(BaseClock, FakeClockMovesOnlyWhenTold) {
  const Time start = Time::FromUnix(1710054309, 0, 7 * 3600);
  FakeClock clock(start);
  EXPECT_EQ(clock.Now(), start);
  EXPECT_EQ(clock.Now().Offset(), 7 * 3600);
  clock.Advance(seconds(90));
  EXPECT_EQ(clock.Now().Sub(start), seconds(90));
  clock.Set(Time::FromUnix(0));
  EXPECT_EQ(clock.Now().Unix(), 0);
  EXPECT_EQ(clock.Sleepers(), 0);
  // A wait of nothing, or on an ended context, returns without Advance.
  EXPECT_TRUE(clock.Sleep(Context::Background(), seconds(0)));
  EXPECT_TRUE(clock.SleepUntil(Context::Background(), clock.Now()));  // a time come already
  EXPECT_TRUE(clock.SleepUntil(Context::Background(), clock.Now().Add(-hours(1))));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_FALSE(clock.Sleep(ctx, hours(1)));
  EXPECT_FALSE(clock.SleepUntil(ctx, clock.Now().Add(hours(1))));
  EXPECT_EQ(clock.Sleepers(), 0);
}

}  // namespace
}  // namespace orvane::base
