// A battery test's record on its own: how each fresh reading moves it, how
// it ends, and that generations keep a late order off a newer record.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "internal/agent/test_run.h"
#include "internal/base/clock.h"

namespace orvane::agent {
namespace {

using namespace std::chrono_literals;

const base::Time kTestStart = *base::ParseRFC3339("2024-03-10T10:00:00Z");

TEST(TestRun, EachEndingAndWhatKeepsItRunning) {
  struct Step {
    int64_t at;              // seconds after the start
    const char* flags = "";  // o: an outage, t: a test in progress, c: a cancel was taken before
    double cell = 0;
  };
  struct Case {
    const char* name;
    double startCell;
    int64_t poll;  // seconds
    std::vector<Step> steps;
    const char* want;  // the end's detail; null: still running after the last step
  } cases[] = {
      {"runs out, the lowest kept", 2.2, 2, {{3, "t", 2.05}, {20, "", 2.1}}, "quick, lowest 2.05 V per cell, 20 s"},
      {"cancelled", 2.2, 2, {{3, "t", 2.1}, {8, "c", 2.15}}, "quick, lowest 2.10 V per cell, 8 s, cancelled"},
      {"an outage", 2.2, 2, {{3, "t"}, {5, "ot"}}, "quick, lowest 2.20 V per cell, 5 s, interrupted by an outage"},
      {"unseen within the grace", 2.2, 2, {{12}}, nullptr},
      {"unseen past it", 2.2, 2, {{13}}, "quick, lowest 2.20 V per cell, 13 s, never reported by the UPS"},
      {"slow polls widen it", 2.2, 10, {{15}}, nullptr},
      {"past the wider grace", 2.2, 10, {{16}}, "quick, lowest 2.20 V per cell, 16 s, never reported by the UPS"},
      {"no cell volts at all", 0, 2, {{3, "t"}, {9}}, "quick, lowest unknown V per cell, 9 s"},
      {"cancelled unseen", 2.2, 2, {{4, "c"}, {13}}, "quick, lowest 2.20 V per cell, 13 s, never reported by the UPS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun run;
    const uint64_t gen = run.Begin("quick", kTestStart, c.startCell);
    std::optional<std::string> got;
    for (const Step& s : c.steps) {
      ASSERT_TRUE(run.Running());
      const std::string flags = s.flags;
      if (flags.find('c') != std::string::npos) run.Stopped(gen);
      megatec::Flags f;
      f.UtilityFail = flags.find('o') != std::string::npos;
      f.TestInProgress = flags.find('t') != std::string::npos;
      got = run.Follow(kTestStart.Add(std::chrono::seconds(s.at)), s.cell, f, std::chrono::seconds(c.poll));
    }
    EXPECT_EQ(got, c.want ? std::optional<std::string>(c.want) : std::nullopt);
    EXPECT_EQ(run.Running(), c.want == nullptr);
  }
}

TEST(TestRun, AnOrderBackLateTouchesOnlyItsOwnRecord) {
  TestRun run;
  EXPECT_EQ(run.Current(), 0u);
  EXPECT_FALSE(run.Follow(kTestStart, 2.2, {}, 2s));  // no record, nothing to end

  const uint64_t first = run.Begin("quick", kTestStart, 2.2);
  const uint64_t second = run.Begin("minutes", kTestStart.Add(1s), 2.2);
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);
  EXPECT_FALSE(run.Is(first));
  EXPECT_EQ(run.Current(), second);

  run.Forget(first);
  run.Stopped(first);
  ASSERT_TRUE(run.Is(second));
  megatec::Flags testing;
  testing.TestInProgress = true;
  EXPECT_FALSE(run.Follow(kTestStart.Add(3s), 2.1, testing, 2s));
  EXPECT_EQ(run.Follow(kTestStart.Add(10s), 2.1, {}, 2s), "minutes, lowest 2.10 V per cell, 9 s");

  const uint64_t third = run.Begin("quick", kTestStart.Add(20s), 2.2);
  EXPECT_GT(third, second);  // never a generation used before
  run.Forget(third);
  EXPECT_FALSE(run.Running());
}

}  // namespace
}  // namespace orvane::agent
