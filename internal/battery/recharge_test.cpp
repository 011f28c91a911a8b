/*
 * Drives Recharge through whole outages on a fake clock and compares the charge shown after each
 * reading. The object carries its bound from one reading to the next, so the steps of a test build
 * on each other and their order is part of the test.
 */
#include "internal/battery/recharge.h"

#include <gtest/gtest.h>

#include "internal/base/clock.h"

namespace orvane::battery {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Typed as the optional itself, so that it fits both the figure and the want column of a step.
constexpr std::optional<int64_t> kUnknown = std::nullopt;

// The bound grows by 10 % an hour, in whole percents rounded down, counted from the last reading
// on battery.
TEST(Recharge, HoldsTheChargeToWhatTheOutageLeftPlusASlowRecharge) {
  struct Step {
    const char* what;
    base::Duration after;  // since the step before
    bool on_battery;
    std::optional<int64_t> figure;  // the voltage's
    std::optional<int64_t> want;
  };
  // The unknown reading on battery keeps the bound at 41 but restarts the count. From there 2100 s
  // give 5.8, so 46 is shown, and 2159 s still give 5. The figure of 44 on mains is shown without
  // lowering the bound: at 5879 s it stands at 41 + 16 = 57. The second outage takes it down to
  // 50, and 18002 s later it reaches 100 and is dropped.
  const Step steps[] = {
      {"before any outage the voltage's figure stands", seconds(0), false, 100, 100},
      {"on battery too", minutes(1), true, 80, 80},
      {"a lower figure", minutes(20), true, 41, 41},
      {"a higher figure on battery, at rest once the output is cut: the lowest stays", minutes(1), true, 50, 41},
      {"an unknown figure on battery stays unknown", seconds(2), true, kUnknown, kUnknown},
      {"the charger's voltage right after mains returns", seconds(2), false, 100, 41},
      {"an unknown figure on mains stays unknown", seconds(2), false, kUnknown, kUnknown},
      {"35 minutes after the last reading on battery: 5 % more", minutes(35) - seconds(4), false, 100, 46},
      {"not a percent more before a whole one is due", seconds(59), false, 100, 46},
      {"the voltage's figure when it is lower", minutes(60), false, 44, 44},
      {"held again once the voltage reads higher", minutes(2), false, 99, 57},
      {"an outage again: held to the bound as well", minutes(1), true, 70, 57},
      {"and a lower figure there", seconds(2), true, 50, 50},
      {"is where the next recharge starts", seconds(2), false, 100, 50},
      {"five hours later the bound reaches 100, and lets go", std::chrono::hours(5), false, 100, 100},
      {"a lower figure after that is the voltage's", minutes(1), false, 90, 90},
      {"and a higher one too", minutes(1), false, 100, 100},
  };
  base::FakeClock clock(base::Time::FromUnix(1700000000));
  Recharge r;
  for (const Step& s : steps) {
    // The clock moves before the reading, so each after value is the time that leads up to its own
    // step.
    clock.Advance(s.after);
    EXPECT_EQ(r.Shown(clock.Now(), s.on_battery, s.figure), s.want) << s.what;
  }
}

// The recharge is counted in elapsed time: a clock set forward gives back
// no charge, and one set back takes none.
TEST(Recharge, CountsElapsedTimeNotTheWallClock) {
  base::FakeClock clock(base::Time::FromUnix(1700000000));
  Recharge r;
  ASSERT_EQ(r.Shown(clock.Now(), true, 30), 30);
  clock.Advance(seconds(2));
  clock.StepWall(std::chrono::hours(10));
  EXPECT_EQ(r.Shown(clock.Now(), false, 100), 30);
  // The wall clock now stands ten hours behind, yet 30 minutes and 2 seconds have elapsed since
  // the reading on battery: 1802 s give 5 whole percents, so 35 is shown. Counted by the wall
  // clock, the time would be negative and the result 30.
  clock.StepWall(-std::chrono::hours(20));
  clock.Advance(minutes(30));
  EXPECT_EQ(r.Shown(clock.Now(), false, 100), 35);
}

}  // namespace
}  // namespace orvane::battery
