/*
 * Checks which runs of battery points are reported as discharges, which figures each one carries
 * and how it is written as JSON. The points are built by At as offsets from one fixed time, and
 * the time a full battery lasts is handed in as a plain function. The expected drop therefore
 * depends on the numbers in a case and not on any run-time model.
 */
#include "internal/battery/discharge.h"

#include <gtest/gtest.h>

namespace orvane::battery {
namespace {

// The +07:00 offset matters: the JSON test expects it back in the written start.
const base::Time kT0 = *base::ParseRFC3339("2026-03-07T10:00:00+07:00");

// A point s seconds after kT0; 'B' on battery, 'L' low battery, 'M' on mains.
Point At(int s, char state = 'B', int64_t load = 40, int charge = 90, double cell = 2.1) {
  // The values are positional and follow the member order of Point, so a reordered struct breaks
  // this line. 'L' sets both flags, because a low battery is still a battery in use; only 'M'
  // clears the first.
  return Point{kT0.Add(std::chrono::seconds(s)), state != 'M', state == 'L', cell, load, charge};
}

// Ignores the load, for tests in which the mean load must not influence the expected drop.
FullFunc Fixed(base::Duration d) {
  return [d](int64_t) { return FullRun{d, false}; };
}

// Two limits are pinned from both sides. Neighbouring points may lie at most 75 s apart to belong
// to one run, and a run must last at least 60 s to count: 59 s gives nothing, 60 s gives one
// discharge. A point on mains ends a run without lengthening it, so 0, 60 and mains at 90 give 60
// and not 90.
TEST(Discharges, WhichRunsCount) {
  struct Case {
    const char* name;
    std::vector<Point> points;
    std::vector<int64_t> seconds;  // of the discharges found
  } cases[] = {
      {"no points", {}, {}},
      {"one point", {At(0)}, {}},
      {"two points 76 s apart", {At(0), At(76)}, {}},
      {"two points 75 s apart", {At(0), At(75)}, {75}},
      {"0, 30 and 59 s", {At(0), At(30), At(59)}, {}},
      {"0, 30 and 60 s", {At(0), At(30), At(60)}, {60}},
      {"broken by one point on mains", {At(0), At(60), At(90, 'M'), At(100), At(130), At(160)}, {60, 60}},
      {"broken by a pause over 75 s", {At(0), At(60), At(200), At(230), At(260)}, {60, 60}},
      {"on mains only", {At(0, 'M'), At(60, 'M'), At(120, 'M')}, {}},
      {"low battery counts as on battery", {At(0), At(30, 'L'), At(61, 'L')}, {61}},
      {"fraction of a second dropped", {At(0), At(60), Point{kT0.Add(std::chrono::milliseconds(90900)), true}}, {90}},
  };
  for (const auto& c : cases) {
    std::vector<int64_t> got;
    // Only the lengths are compared here; the 600 s for a full battery affect the expected drop
    // alone.
    for (const Discharge& d : Discharges(c.points, Fixed(std::chrono::seconds(600)))) got.push_back(d.Seconds);
    EXPECT_EQ(got, c.seconds) << c.name;
  }
}

// The mains points at 0 and 140 s border the run but add nothing to it, so it lasts from 10 to 130
// s. The lowest cell voltage and the low-battery flag come from the point at 70 s, in the middle:
// both must cover the whole run and not just its last point.
TEST(Discharges, Summary) {
  std::vector<Point> points = {At(0, 'M'),
                               At(10, 'B', 30, 95, 2.20),
                               At(40, 'B', 41, 80, 1.95),
                               At(70, 'L', 40, 60, 1.80),
                               At(130, 'B', 40, 50, 1.85),
                               At(140, 'M')};
  std::vector<Discharge> got = Discharges(points, Fixed(std::chrono::seconds(600)));
  ASSERT_EQ(got.size(), 1u);
  Discharge want{.Start = kT0.Add(std::chrono::seconds(10)),
                 .Seconds = 120,
                 .LoadPercent = 38,  // 151 / 4 = 37.75
                 .FromPercent = 95,
                 .ToPercent = 50,
                 .MinCellVolts = 1.80,
                 .ReachedLow = true,
                 .ExpectedDrop = 20};  // 120 s of 600 s
  EXPECT_EQ(got[0], want);
}

// Halves are rounded away from zero: loads 10 and 11 average 10.5 and give 11, while -5 and -6
// average -5.5 and give -6. The run lasts 60 s in every case, so a full time of 30 s would mean a
// drop of 200 %, which is held at 100, and a full time of 0 gives a drop of 0 instead of a
// division by zero.
TEST(Discharges, MeanLoadAndExpectedDrop) {
  struct Case {
    const char* name;
    int64_t load_a, load_b;
    base::Duration full;
    int64_t load, drop;
  } cases[] = {
      {"mean load half rounds up", 10, 11, std::chrono::seconds(600), 11, 10},
      {"drop at most 100", 50, 50, std::chrono::seconds(30), 50, 100},
      {"unknown full time", 50, 50, std::chrono::seconds(0), 50, 0},
      {"drop half rounds up", 50, 50, std::chrono::seconds(480), 50, 13},  // 12.5 %
      // A UPS may report any load; the mean rounds to 2^63 and is held.
      {"loads at the integer limit", INT64_MAX, INT64_MAX, std::chrono::seconds(600), INT64_MAX, 10},
      {"loads below zero", -5, -6, std::chrono::seconds(600), -6, 10},
  };
  for (const auto& c : cases) {
    // No case expects -1, so the check on asked also fails when the full-time function is never
    // called.
    int64_t asked = -1;
    FullFunc full = [&](int64_t load) {
      asked = load;
      return FullRun{c.full, false};
    };
    auto got = Discharges({At(0, 'B', c.load_a), At(60, 'B', c.load_b)}, full);
    // Stops the test here when nothing was found, since got[0] below would then read past the end.
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].LoadPercent, c.load) << c.name;
    EXPECT_EQ(asked, c.load) << c.name;
    EXPECT_EQ(got[0].ExpectedDrop, c.drop) << c.name;
  }
}

TEST(Discharges, Json) {
  Discharge d{.Start = kT0,
              .Seconds = 60,
              .LoadPercent = 40,
              .FromPercent = 90,
              .ToPercent = 80,
              .MinCellVolts = 1.95,
              .ReachedLow = false,
              .ExpectedDrop = 10};
  base::JsonWriter w;
  d.WriteJson(w);
  EXPECT_EQ(w.Text(), R"({"start":"2026-03-07T10:00:00+07:00","seconds":60,"loadPercent":40,"fromPercent":90,)"
                      R"("toPercent":80,"minCellVolts":1.95,"reachedLow":false,"expectedDrop":10})");
}

}  // namespace
}  // namespace orvane::battery
