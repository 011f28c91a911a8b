/*
 * Checks the run-time figures by worked numbers, from the power drawn through the time of a full
 * battery to the remaining time and its JSON. Most cases name only the fields they need; the
 * others stay zero, which the code takes as unknown. This is how the fallbacks are reached.
 */
#include "internal/battery/runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::battery {
namespace {

// Gives fractional seconds, so that a comparison sees what a cast to whole seconds would cut off.
double Secs(base::Duration d) { return std::chrono::duration<double>(d).count(); }

// The KL1200 as the catalog fills it in: 1200 VA, 720 W, one string of 7 Ah.
const Settings kKL1200{.Model = "KL1200", .AmpHours = 7, .Watts = 720, .VA = 1200};

// The chain at 50 % load: 1200 VA * 0.5 * 0.9 = 540 W at the output, 540 / 0.85 = 635.3 W from the
// battery, over 24 V that is 26.47 A, and a full battery lasts 322.8 s. At 80 % charge 258.2 s are
// left, cut to 258.
TEST(Runtime, WorkedExampleOfTheKL1200) {
  Unit u{.RatedVolts = 230, .RatedAmps = 5, .Cells = 12, .LoadPercent = 50, .ChargePercent = 80};
  LoadPower p = LoadWatts(kKL1200, u, 50);
  EXPECT_DOUBLE_EQ(p.Drawn, 540);
  EXPECT_DOUBLE_EQ(p.Rated, 720);
  FullRun full = Full(kKL1200, u, 50);
  EXPECT_FALSE(full.Assumed);
  EXPECT_NEAR(Secs(full.Time), 322.8, 0.05);
  EXPECT_EQ(Estimate(kKL1200, u), (Runtime{258, false, false}));
}

// At the 20-hour rate the Peukert term is exactly 1, so the result is 20 hours whatever the
// exponent: 0.35 A * 20 h = 7 Ah. The last four cases must give 0 and neither infinity nor NaN.
TEST(Runtime, PackRuntime) {
  struct Case {
    const char* name;
    Pack pack;
    double watts;
    double want_seconds;
  } cases[] = {
      // 12 cells, 7 Ah, 635.29 W from the battery: 26.47 A.
      {"KL1200 at half load", {12, 7}, 540 / 0.85, 322.8},
      // I = 7/20 A: exactly the 20-hour rate.
      {"the 20-hour rate", {6, 7}, 7.0 / 20 * 12, 20 * 3600},
      {"no cells", {0, 7}, 100, 0},
      {"no capacity", {6, 0}, 100, 0},
      {"no load", {6, 7}, 0, 0},
      {"load not a number", {6, 7}, std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_NEAR(Secs(c.pack.Runtime(c.watts)), c.want_seconds, 0.05) << c.name;
}

// With only the watts known, the load is a plain share of them and no power factor applies: 40 %
// of 500 W is 200 W. With a rating of 230 V * 4 A = 920 VA, the rated power is 552 W and half load
// draws 920 * 0.5 * 0.9 = 414 W. Full load would draw 828 W and is held at 552.
TEST(Runtime, LoadWatts) {
  struct Case {
    const char* name;
    Settings s;
    Unit u;
    int64_t load;
    double drawn, rated;
  } cases[] = {
      {"owner's watts only", {.Watts = 500}, {}, 40, 200, 500},
      {"nothing known", {}, {}, 40, 0, 0},
      {"from the rating, 60 % of the VA", {}, {.RatedVolts = 230, .RatedAmps = 4}, 50, 414, 552},
      {"drawn never above the rated watts", {}, {.RatedVolts = 230, .RatedAmps = 4}, 100, 552, 552},
      {"owner's power factor", {.LoadPF = 0.5}, {.RatedVolts = 200, .RatedAmps = 5}, 50, 250, 600},
      {"settings VA before the rating", {.Watts = 900, .VA = 1000}, {.RatedVolts = 230, .RatedAmps = 4}, 50, 450, 900},
      {"at least 5 %", {.Watts = 500}, {}, 0, 25, 500},
  };
  for (const auto& c : cases) {
    LoadPower p = LoadWatts(c.s, c.u, c.load);
    EXPECT_DOUBLE_EQ(p.Drawn, c.drawn) << c.name;
    EXPECT_DOUBLE_EQ(p.Rated, c.rated) << c.name;
  }
}

// Loads of 3, 0 and -10 % give the same time as 5 %, the least load the code reckons with.
TEST(Runtime, AssumedCurveWithoutCapacity) {
  struct Case {
    int64_t load;
    double seconds;
  } cases[] = {{100, 300}, {50, 713.5}, {5, 12688}, {3, 12688}, {0, 12688}, {-10, 12688}};
  for (const auto& c : cases) {
    FullRun f = Full(Settings{.Watts = 720}, Unit{.Cells = 12}, c.load);
    EXPECT_TRUE(f.Assumed) << c.load;
    EXPECT_NEAR(Secs(f.Time), c.seconds, 0.5) << c.load;
  }
  // Capacity known but no cell count, or nothing drawn: still assumed.
  EXPECT_TRUE(Full(kKL1200, Unit{}, 50).Assumed);
  // Without watts, VA or a rating the drawn power is 0, so the known capacity cannot be used.
  EXPECT_TRUE(Full(Settings{.AmpHours = 7}, Unit{.Cells = 12}, 50).Assumed);
}

// Fractions of a second are dropped and not rounded: 322.8 s become 322. The first case starts
// from 12688 s and is cut to 7200. Charges outside 0 to 100 are held to that range before they
// scale the time.
TEST(Runtime, Estimate) {
  struct Case {
    const char* name;
    Settings s;
    Unit u;
    Runtime want;
  } cases[] = {
      {"full charge, assumed, 5 % load: capped at 2 h",
       {},
       {.LoadPercent = 5, .ChargePercent = 100},
       {7200, true, true}},
      {"assumed, full load, half charge", {}, {.LoadPercent = 100, .ChargePercent = 50}, {150, false, true}},
      {"charge above 100 counts as full", {}, {.LoadPercent = 100, .ChargePercent = 150}, {300, false, true}},
      {"negative charge counts as empty", {}, {.LoadPercent = 100, .ChargePercent = -5}, {0, false, true}},
      {"KL1200 at full charge", kKL1200, {.Cells = 12, .LoadPercent = 50, .ChargePercent = 100}, {322, false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(Estimate(c.s, c.u), c.want) << c.name;
}

// Pins member names and their order, and that both flags are written even when false.
TEST(Runtime, Json) {
  base::JsonWriter w;
  Runtime{258, false, true}.WriteJson(w);
  EXPECT_EQ(w.Text(), R"({"seconds":258,"capped":false,"assumed":true})");
}

}  // namespace
}  // namespace orvane::battery
