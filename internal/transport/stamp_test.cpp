/*
 * Checks the wait computed from a stamp's age, the touching of the file and the sleep that follows
 * from both. The wait is tested on plain times; the other cases use real files in the fixture's
 * folder, but settleAt gets a made-up clock and a sleep that only records, so no test really
 * waits.
 */
#include "internal/transport/stamp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <filesystem>

#include "internal/transport/stamp_test.h"

namespace orvane::transport {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

TEST(SettleWait, WaitsOutTheRestOfTheSettleTime) {
  const base::Time now = base::Time::FromUnix(1700000000);
  struct Case {
    base::Duration age;
    base::Duration want;
  };
  for (const Case& c : std::vector<Case>{{{}, milliseconds(1500)},
                                         {milliseconds(500), milliseconds(1000)},
                                         {milliseconds(1500), {}},
                                         {std::chrono::hours(2), {}},
                                         {-milliseconds(200), milliseconds(1500)},
                                         {-std::chrono::hours(24), milliseconds(1500)}}) {
    // A negative age puts the stamp after now: -200 ms would leave 1700 ms, which is capped at
    // 1500.
    EXPECT_EQ(settleWait(now.Add(-c.age), now), c.want) << base::FormatDuration(c.age);
  }
}

TEST_F(StampTest, TouchCreatesOrUpdatesWithoutTruncating) {
  const std::string p = path("stamp");
  touchFile(p);
  ASSERT_TRUE(fs::is_regular_file(p));
  EXPECT_EQ(fs::file_size(p), 0u);

  write(p, "kept");
  // Backdated far below the bound checked at the end, so a touch that leaves the time alone fails.
  setTime(p, 1000000000);
  touchFile(p);
  EXPECT_EQ(read(p), "kept");
  auto t = modTime(p);
  ASSERT_TRUE(t);
  EXPECT_GT(t->Unix(), 1600000000);
}

TEST_F(StampTest, SettleWaitsForARecentStampOnly) {
  struct Case {
    const char* name;
    bool exists;
    base::Duration age;
    std::vector<base::Duration> sleeps;
  };
  std::vector<Case> cases = {
      {"no stamp", false, {}, {}},
      {"just closed", true, milliseconds(400), {milliseconds(1100)}},
      {"long ago", true, std::chrono::seconds(30), {}},
  };
  for (Case& c : cases) {
    const std::string p = path(std::string("s-") + c.name);
    base::Time stamp = base::Time::FromUnix(1700000000);
    if (c.exists) {
      write(p, "");
      setTime(p, stamp.Unix());
    }
    std::vector<base::Duration> sleeps;
    // The clock reads stamp plus age, so 400 ms must give one sleep of 1100 ms; the empty lists
    // demand no call at all, not even one of zero.
    settleAt(
        p, [&] { return stamp.Add(c.age); }, [&](base::Duration d) { sleeps.push_back(d); });
    EXPECT_EQ(sleeps, c.sleeps) << c.name;
  }
}

}  // namespace
}  // namespace orvane::transport
