/*
 * Checks the system clock, FakeClock and SteadyWall on a single thread. The system clock is read
 * between two outside readings and given waits that can return at once. FakeClock has its wall and
 * monotonic readings moved together and apart, and differences are taken from both. SteadyWall is
 * replayed through a table of moves, where an answer depends on the anchor that earlier moves left
 * behind.
 */
#include "internal/base/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace orvane::base {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(BaseClock, SystemClockIsTheWallClockInTheLocalZone) {
  Time before = Time::FromSys(std::chrono::system_clock::now());
  Time now = SystemClock().Now();
  Time after = Time::FromSys(std::chrono::system_clock::now());
  EXPECT_FALSE(now.Before(before));
  EXPECT_FALSE(after.Before(now));
  // The offset is looked up for the instant of the reading, as a zone's offset can change over the
  // year.
  EXPECT_EQ(now.Offset(), Local().OffsetAt(now.Unix()));
  // With the monotonic reading beside: elapsed time between two readings.
  EXPECT_TRUE(now.HasMono());
  EXPECT_GE(SystemClock().Since(now), Duration(0));
  EXPECT_GT(SystemClock().Until(now.Add(hours(1))), Duration(0));
}

TEST(BaseClock, SystemSleepEndsWithItsContext) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  EXPECT_TRUE(SystemClock().Sleep(ctx, seconds(0)));
  cancel();
  EXPECT_FALSE(SystemClock().Sleep(ctx, hours(1)));  // returns at once
  // An ended context outweighs a wait of nothing: the same zero wait answered true before the
  // cancel.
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
  // Winds the monotonic reading back with the wall, from 3,600,090 seconds to far below zero. The
  // waits below still work because their ends are reckoned from that reading.
  clock.Set(Time::FromUnix(0));
  EXPECT_EQ(clock.Now().Unix(), 0);
  EXPECT_EQ(clock.Sleepers(), 0);
  // A wait of nothing, or on an ended context, returns without Advance.
  EXPECT_TRUE(clock.Sleep(Context::Background(), seconds(0)));
  EXPECT_TRUE(clock.SleepUntil(Context::Background(), clock.Now()));  // a time come already
  EXPECT_TRUE(clock.SleepUntil(Context::Background(), clock.Now().Add(-hours(1))));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // On an ended context OnDone runs its callback at once and the wait's condition holds from the
  // start, so the sleeper is counted and uncounted without blocking.
  EXPECT_FALSE(clock.Sleep(ctx, hours(1)));
  EXPECT_FALSE(clock.SleepUntil(ctx, clock.Now().Add(hours(1))));
  EXPECT_EQ(clock.Sleepers(), 0);
}

TEST(BaseClock, FakeClockStepsTheWallAlone) {
  const Time start = Time::FromUnix(1710054309, 0, 7 * 3600);
  FakeClock clock(start);
  const Time t0 = clock.Now();
  EXPECT_TRUE(t0.HasMono());
  clock.StepWall(-hours(2));
  EXPECT_EQ(clock.Since(t0), Duration(0));
  EXPECT_EQ(clock.Now().Wall().Sub(t0.Wall()), -hours(2));
  EXPECT_EQ(clock.Now().Offset(), 7 * 3600);
  clock.Advance(seconds(5));
  EXPECT_EQ(clock.Since(t0), seconds(5));
  EXPECT_EQ(clock.Now().Wall().Sub(start), seconds(5) - hours(2));
  clock.StepWall(hours(3));
  // The end is 10 seconds after t0 and 5 have elapsed, so 5 are left; the three-hour step does not
  // count.
  EXPECT_EQ(clock.Until(t0.Add(seconds(10))), seconds(5));
  // Set moves both readings, as if the time between had passed.
  clock.Set(start.Add(hours(2)));
  EXPECT_EQ(clock.Now(), start.Add(hours(2)));
  // Before Set the wall stood at start - 2 h + 5 s + 3 h, which is start + 1 h 5 s. Setting it to
  // start + 2 h lets 59 min 55 s pass, and with the 5 s already elapsed that makes one hour.
  EXPECT_EQ(clock.Since(t0), hours(1));
}

// The wall clock is followed back at once and forward only as fast as
// elapsed time, or after it has held ahead for the time given: steps of
// either sign, once or twice, small and large.
TEST(BaseClock, SteadyWallNeverRunsAhead) {
  const Time start = Time::FromUnix(1710054309, 0, 7 * 3600);
  const Duration never = Duration::max();
  // One At call follows both movements. The expected answer is counted from start and not from the
  // move before, so it adds up over a case: 10 s and then 30 h give 30 h 10 s.
  struct Move {
    Duration elapsed;  // Advance
    Duration step;     // then StepWall
    Duration ahead;    // the answer minus start
  };
  struct Case {
    const char* name;
    Duration believe;
    std::vector<Move> moves;
  };
  // With ten minutes to believe, a step seen at 1 s is still doubted after 9 min and followed at
  // exactly 10 min, since the comparison is a strict less-than. In the last case the wall falls
  // back to the estimate at 6 min 1 s, which clears the count. It starts again at 7 min 1 s, so 13
  // min 1 s is too early and 17 min 1 s is when the step is believed.
  const Case cases[] = {
      {"no step", never, {{seconds(10), {}, seconds(10)}, {hours(30), {}, hours(30) + seconds(10)}}},
      {"forward for six seconds",
       never,
       {{seconds(1), hours(24 * 90), seconds(1)}, {seconds(6), -hours(24 * 90), seconds(7)}, {hours(1), {}, hours(1) + seconds(7)}}},
      {"forward and kept", never, {{seconds(1), hours(2), seconds(1)}, {hours(25), {}, hours(25) + seconds(1)}}},
      {"back", never, {{seconds(1), -seconds(40), seconds(1) - seconds(40)}, {seconds(9), {}, seconds(10) - seconds(40)}}},
      {"back, then forward again",
       never,
       {{seconds(1), -hours(3), seconds(1) - hours(3)}, {seconds(1), hours(3), seconds(2) - hours(3)}, {seconds(1), {}, seconds(3) - hours(3)}}},
      {"forward, then back below the estimate",
       never,
       {{seconds(1), hours(5), seconds(1)}, {seconds(1), -hours(6), seconds(2) - hours(1)}}},
      {"forward for six seconds, believed after ten minutes",
       minutes(10),
       {{seconds(1), hours(24 * 90), seconds(1)},
        {seconds(6), -hours(24 * 90), seconds(7)},
        {minutes(20), {}, minutes(20) + seconds(7)}}},
      {"forward and kept, believed after ten minutes",
       minutes(10),
       {{seconds(1), hours(2), seconds(1)},
        {minutes(9), {}, minutes(9) + seconds(1)},
        {minutes(1), {}, minutes(10) + seconds(1) + hours(2)},
        {hours(1), {}, hours(1) + minutes(10) + seconds(1) + hours(2)}}},
      {"forward, back and forward again: the ten minutes start again",
       minutes(10),
       {{seconds(1), hours(2), seconds(1)},
        {minutes(6), -hours(2), minutes(6) + seconds(1)},
        {minutes(1), hours(2), minutes(7) + seconds(1)},
        {minutes(6), {}, minutes(13) + seconds(1)},
        {minutes(4), {}, minutes(17) + seconds(1) + hours(2)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock(start);
    SteadyWall wall(c.believe);
    // This first call sets the anchor. Without it the first move would find no anchor to compare
    // with, and its step would be followed at once.
    EXPECT_EQ(wall.At(clock.Now()), start);
    int i = 0;
    for (const Move& m : c.moves) {
      SCOPED_TRACE(i++);
      clock.Advance(m.elapsed);
      clock.StepWall(m.step);
      const Time at = wall.At(clock.Now());
      EXPECT_EQ(at.Sub(start), m.ahead);
      EXPECT_FALSE(at.HasMono());
      EXPECT_EQ(at.Offset(), 7 * 3600);
    }
  }
  // A time without a monotonic reading is taken as it is.
  SteadyWall wall;
  // At returns here before it reads or sets its anchor.
  EXPECT_EQ(wall.At(start.Add(hours(5))), start.Add(hours(5)));
}

}  // namespace
}  // namespace orvane::base
