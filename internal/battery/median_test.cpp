#include "internal/battery/median.h"

#include <gtest/gtest.h>

namespace orvane::battery {
namespace {

base::Time at(int64_t sec) { return base::Time::FromUnix(1700000000 + sec); }

TEST(Median, MiddleOfWhatIsInsideTheSpan) {
  struct Sample {
    int64_t sec;
    double v;
    double want;
  };
  Median m;
  std::vector<Sample> steps = {
      {0, 13.0, 13.0},   // one sample
      {2, 14.0, 13.5},   // even count: mean of the middle two
      {4, 20.0, 14.0},   // odd count: a spike does not move it far
      {6, 13.2, 13.6},   // 13.0 13.2 | 14.0 20.0
      {63, 13.4, 13.4},  // 0 and 2 are more than 60 s old: 20.0 13.2 13.4 left
      {64, 13.6, 13.5},  // 4 is exactly 60 s old and stays: 13.2 13.4 | 13.6 20.0
  };
  for (const auto& s : steps) EXPECT_DOUBLE_EQ(m.Add(at(s.sec), s.v), s.want) << s.sec;
  EXPECT_EQ(m.Size(), 4u);
}

TEST(Median, KeepsTheNewestAndResets) {
  Median m(std::chrono::seconds(10));
  m.Add(at(0), 1);
  m.Add(at(1), 2);
  EXPECT_DOUBLE_EQ(m.Add(at(500), 7), 7);  // everything older dropped, the newest stays
  EXPECT_EQ(m.Size(), 1u);
  m.Reset();
  EXPECT_EQ(m.Size(), 0u);
  EXPECT_EQ(m.Span, std::chrono::seconds(10));
  EXPECT_DOUBLE_EQ(m.Add(at(501), 3), 3);
}

TEST(Median, MeanOfTheMiddleTwoNeverOverflows) {
  Median m;
  m.Add(at(0), 1.5e308);
  EXPECT_DOUBLE_EQ(m.Add(at(1), 1.7e308), 1.6e308);
}

}  // namespace
}  // namespace orvane::battery
