/*
 * Pins the battery arithmetic with tables of worked figures, from a reported voltage to cell and
 * bank volts, a charge estimate and the rounded or truncated numbers. The tests share no state and
 * call the functions directly, so they can run in any order. One of them feeds the result of
 * CellVolts into ChargePercent, which ties the two formulas together: a change to the line in one
 * has to be matched in the other.
 */
#include "internal/battery/voltage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::battery {
namespace {

// Ratings 13 and 11 halve to 6.5 and 5.5 and so give 7 and 6, and -3 halves to -1.5 and gives -2.
// NaN and infinity have no integer value, so Cells has to answer 0 before it casts.
TEST(Cells, RoundsHalfAwayFromZero) {
  struct Case {
    double rated;
    int64_t want;
  };
  for (auto c : std::vector<Case>{{12, 6},
                                  {24, 12},
                                  {36, 18},
                                  {0, 0},
                                  {13, 7},
                                  {11, 6},
                                  {-3, -2},
                                  {std::numeric_limits<double>::quiet_NaN(), 0},
                                  {std::numeric_limits<double>::infinity(), 0}}) {
    EXPECT_EQ(Cells(c.rated), c.want) << c.rated;
  }
}

// 5.99 and 6 lie on either side of the threshold: 5.99 is multiplied by the 6 cells, while 6 is
// divided by them to 1 V a cell. A rating of 0 gives no cell count, so the half that cannot be
// derived stays 0.
TEST(Normalize, PerCellBelowSixVolts) {
  struct Case {
    double volts, rated;
    CellBank want;
  };
  for (auto c : std::vector<Case>{{2.25, 36, {2.25, 40.5}},
                                  {13.5, 12, {2.25, 13.5}},
                                  {5.99, 12, {5.99, 6 * 5.99}},
                                  {6, 12, {1, 6}},
                                  {13.5, 0, {0, 13.5}},
                                  {2.2, 0, {2.2, 0}}}) {
    CellBank got = Normalize(c.volts, c.rated);
    EXPECT_DOUBLE_EQ(got.Cell, c.want.Cell) << c.volts << "/" << c.rated;
    EXPECT_DOUBLE_EQ(got.Bank, c.want.Bank) << c.volts << "/" << c.rated;
  }
}

// A figure is tried as it stands, then as a 12-V block, then as a 6-V block. For 6.75 V on a 36-V
// bank of 18 cells these give 0.375, 1.125 and 2.25 V a cell, and the last is the first inside the
// mains window.
TEST(Fit, FindsThePlausibleReading) {
  struct Case {
    std::string name;
    bool discharging;
    double volts, rated;
    FitResult want;
  };
  std::vector<Case> cases = {
      {"block of a 24-V bank on mains", false, 13.6, 24, {true, 2 * 13.6 / 12, 27.2, 2}},
      {"cell of a 36-V bank", false, 2.25, 36, {true, 2.25, 40.5, 0}},
      {"bank as it stands", false, 27.2, 24, {true, 27.2 / 12, 27.2, 0}},
      {"unknown rating", false, 13.5, 0, {true, 0, 13.5, 0}},
      {"6-V block of a 12-V bank", false, 6.8, 12, {true, 2 * 6.8 / 6, 13.6, 2}},  // scale 1 is no scale
      {"6-V block of a 36-V bank", false, 6.75, 36, {true, 6 * 6.75 / 18, 40.5, 6}},
      {"12-V block of a 36-V bank, discharging", true, 11.0, 36, {true, 3 * 11.0 / 18, 33, 3}},
      {"nothing fits", false, 60, 24, {}},
      // 1.6 V a cell lies in the discharging window only.
      {"sagging block while discharging", true, 9.6, 24, {true, 1.6, 19.2, 2}},
      {"same figure on mains", false, 9.6, 24, {}},
  };
  for (const auto& c : cases) {
    FitResult got = Fit(c.discharging, c.volts, c.rated);
    EXPECT_EQ(got.Ok, c.want.Ok) << c.name;
    // Some wanted values are decimal literals where Fit multiplies and divides, so the last bits
    // may differ.
    EXPECT_NEAR(got.Cell, c.want.Cell, 1e-9) << c.name;
    EXPECT_NEAR(got.Bank, c.want.Bank, 1e-9) << c.name;
    EXPECT_DOUBLE_EQ(got.Scale, c.want.Scale) << c.name;
  }
}

// On battery at 50 % load, 2.0 V counts as 2.075 V, and 0.325 / 0.33 rounds to 98. The mains row
// at 1.5 V and the battery row at 2.3 V fall off their lines and are clamped.
TEST(ChargePercent, WorkedExamples) {
  struct Case {
    bool on_battery;
    int64_t load;
    double cell;
    int64_t want;
  };
  for (auto c : std::vector<Case>{{false, 0, 2.1, 75},
                                  {true, 50, 2.0, 98},
                                  {true, 25, 1.9, 57},
                                  {false, 0, 2.2, 100},
                                  {false, 0, 2.0, 50},
                                  {false, 0, 1.8, 0},
                                  {false, 0, 1.5, 0},
                                  {true, 0, 2.3, 100},
                                  {true, 0, 0, 0},
                                  {false, 0, -1, 0},
                                  {true, 0, std::numeric_limits<double>::quiet_NaN(), 0}}) {
    EXPECT_EQ(ChargePercent(c.on_battery, c.load, c.cell), c.want) << c.on_battery << " " << c.load << " " << c.cell;
  }
}

// The voltage of a charge reads back as that charge, on battery at any load
// and on mains, and more charge is always more voltage.
TEST(CellVolts, ReadsBackAsItsCharge) {
  for (bool on_battery : {true, false}) {
    for (int64_t load : {0, 25, 80}) {
      // Lies below the lowest voltage tried, 1.63 V at 80 % load and no charge, so the first
      // comparison holds.
      double last = 0;
      for (int percent = 0; percent <= 100; ++percent) {
        double v = CellVolts(on_battery, load, percent / 100.0);
        EXPECT_EQ(ChargePercent(on_battery, load, v), percent) << on_battery << " " << load << " " << percent;
        EXPECT_GT(v, last);
        last = v;
      }
    }
  }
  EXPECT_DOUBLE_EQ(CellVolts(false, 25, 1), 2.2);
  EXPECT_DOUBLE_EQ(CellVolts(true, 25, 0), 1.7125);
}

// 2.125 is exact in binary, so scaling gives exactly 212.5 and the half is a real one.
TEST(Round, HalvesAwayFromZero) {
  EXPECT_DOUBLE_EQ(Round2(2.125), 2.13);
  EXPECT_DOUBLE_EQ(Round2(-2.125), -2.13);
  EXPECT_DOUBLE_EQ(Round3(2.2666666), 2.267);
  EXPECT_DOUBLE_EQ(Round3(0.0005), 0.001);
}

// Figures as large as a UPS may report stay what they are: no infinity, no
// undefined conversion.
TEST(Round, LargeFiguresStayFinite) {
  // The largest double times 100 would be infinite, so these must bypass the scaling.
  for (double x : {1e300, -1.7e308, std::numeric_limits<double>::max(), 0x1p52 + 1}) {
    EXPECT_EQ(Round2(x), x) << x;
    EXPECT_EQ(Round3(x), x) << x;
  }
}

// 9.2e18 is still below 2^63 (about 9.223e18) and is cast, while 2^63 is the first value that no
// longer fits. -2^63 fits exactly.
TEST(TruncInt, HeldWithinTheIntegerRange) {
  struct Case {
    double x;
    int64_t want;
  } cases[] = {
      {-5.9, -5},
      {0.99, 0},
      {9.2e18, 9200000000000000000},
      {0x1p63, std::numeric_limits<int64_t>::max()},
      {1e300, std::numeric_limits<int64_t>::max()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<int64_t>::max()},
      {-0x1p63, std::numeric_limits<int64_t>::min()},
      {-1e19, std::numeric_limits<int64_t>::min()},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(TruncInt(c.x), c.want) << c.x;
}

}  // namespace
}  // namespace orvane::battery
