/*
 * Runs FakeClock sleeps on real threads while the test thread moves the clock. Where a test
 * sleeps, it waits for the sleepers to be counted before it moves time, since the end of a Sleep
 * is reckoned from the reading at its call. Results are read after a join, or while the clock
 * still stands short of a sleep's end, so thread scheduling cannot change them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "internal/base/clock.h"

namespace orvane::base {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(BaseFakeClockConcurrency, SleeperWakesOnlyWhenTimeReachesItsEnd) {
  FakeClock clock(Time::FromUnix(1000));
  std::atomic<int> result{-1};
  std::jthread sleeper([&] { result = clock.Sleep(Context::Background(), minutes(1)) ? 1 : 0; });
  // Were the clock advanced before the sleeper had fixed its end, that end would lie past the 60
  // seconds given below and the join would never return.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(seconds(59));
  EXPECT_EQ(clock.Sleepers(), 1);  // still short of the end
  EXPECT_EQ(result.load(), -1);
  clock.Advance(seconds(1));
  sleeper.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(clock.Sleepers(), 0);
}

// The end is the time given, not a length from the moment the sleep began.
TEST(BaseFakeClockConcurrency, SleepUntilEndsAtItsTime) {
  FakeClock clock(Time::FromUnix(1000));
  clock.Advance(seconds(30));  // before the call: changes nothing
  std::atomic<int> result{-1};
  // The end is a wall time alone, so the clock turns it into a distance: 1060 less the current
  // 1030 is 30 seconds, passed below as 29 and 1.
  std::jthread sleeper([&] { result = clock.SleepUntil(Context::Background(), Time::FromUnix(1060)) ? 1 : 0; });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(seconds(29));
  EXPECT_EQ(clock.Sleepers(), 1);
  EXPECT_EQ(result.load(), -1);
  clock.Advance(seconds(1));
  sleeper.join();
  EXPECT_EQ(result.load(), 1);
}

// A step of the wall clock, of any size either way, ends no sleep and
// lengthens none: sleeps and waits until a reading of the clock count
// elapsed time.
TEST(BaseFakeClockConcurrency, WallStepsMoveNoSleep) {
  const Duration steps[] = {hours(2), -hours(2), seconds(-40), hours(24 * 400)};
  for (const Duration step : steps) {
    SCOPED_TRACE(FormatDuration(step));
    FakeClock clock(Time::FromUnix(1000));
    const Time end = clock.Now().Add(seconds(30));
    std::atomic<int> woke{0};
    {
      // Sleep a ends at 10 seconds of elapsed time and b at 30, so the advances of 9, 1, 19 and 1
      // stop just short of each end and then reach it. A sleep adds 1 to woke when it ran its full
      // time and 0 when its context ended it.
      std::jthread a([&] { woke += clock.Sleep(Context::Background(), seconds(10)); });
      std::jthread b([&] { woke += clock.SleepUntil(Context::Background(), end); });
      ASSERT_TRUE(clock.WaitForSleepers(2));
      clock.StepWall(step);
      clock.Advance(seconds(9));
      EXPECT_EQ(clock.Sleepers(), 2);
      clock.Advance(seconds(1));
      a.join();
      EXPECT_EQ(woke.load(), 1);
      clock.StepWall(-step);
      clock.Advance(seconds(19));
      EXPECT_EQ(clock.Sleepers(), 1);
      clock.Advance(seconds(1));
    }
    EXPECT_EQ(woke.load(), 2);
  }
}

TEST(BaseFakeClockConcurrency, SetPastTheEndWakesEverySleeper) {
  FakeClock clock(Time::FromUnix(1000));
  std::atomic<int> woke{0};
  {
    std::jthread a([&] { woke += clock.Sleep(Context::Background(), seconds(10)); });
    std::jthread b([&] { woke += clock.Sleep(Context::Background(), minutes(5)); });
    ASSERT_TRUE(clock.WaitForSleepers(2));
    // Moves the monotonic reading by the same 3600 seconds as the wall, past both ends at 10 and
    // 300. Leaving the block joins the threads before woke is read.
    clock.Set(Time::FromUnix(1000 + 3600));
  }
  EXPECT_EQ(woke.load(), 2);
}

TEST(BaseFakeClockConcurrency, CancelEndsASleepEarly) {
  FakeClock clock(Time::FromUnix(1000));
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> result{-1};
  std::jthread sleeper([&, c = ctx] { result = clock.Sleep(c, minutes(1)) ? 1 : 0; });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  // Runs the callback that the sleep registered with OnDone, which wakes the sleeper though no
  // clock reading changed.
  cancel();
  sleeper.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(clock.Now().Unix(), 1000);  // time did not move
}

TEST(BaseFakeClockConcurrency, WaitForSleepersGivesUp) {
  FakeClock clock(Time::FromUnix(0));
  // Nobody sleeps, so this takes the full five real seconds of the limit in WaitForSleepers.
  EXPECT_FALSE(clock.WaitForSleepers(1));
}

}  // namespace
}  // namespace orvane::base
