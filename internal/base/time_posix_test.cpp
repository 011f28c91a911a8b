// The system zone read from TZ, as POSIX systems have it.
#include "internal/base/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace orvane::base {
namespace {

// The system zone, with TZ pinned for the test and put back afterwards.
class BaseLocalZone : public testing::Test {
 protected:
  void Pin(const char* tz) {
    ASSERT_EQ(setenv("TZ", tz, 1), 0);
    tzset();
  }
  void SetUp() override {
    if (const char* old = std::getenv("TZ")) saved_ = old;
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(BaseLocalZone, WithoutSummerTime) {
  Pin("Asia/Ho_Chi_Minh");
  const Zone& local = Local();
  EXPECT_EQ(local.OffsetAt(1710054309), 7 * 3600);
  EXPECT_EQ(local.Date(2024, 5, 1, 8, 0, 0).RFC3339(), "2024-05-01T08:00:00+07:00");
  Time t = Time::FromUnix(1710054309).In(local);
  EXPECT_EQ(t.Format("2006-01-02 15:04:05"), "2024-03-10 14:05:09");
  // Local noon on consecutive days is always a day apart.
  EXPECT_EQ(local.Date(2024, 3, 11, 12, 0, 0).Sub(local.Date(2024, 3, 10, 12, 0, 0)), hours(24));
}

TEST_F(BaseLocalZone, AcrossSummerTime) {
  Pin("America/New_York");
  const Zone& local = Local();
  struct Case {
    const char* name;
    Time got;
    const char* want;
  };
  const Case cases[] = {
      {"before spring", local.Date(2024, 3, 9, 12, 0, 0), "2024-03-09T12:00:00-05:00"},
      {"after spring", local.Date(2024, 3, 10, 12, 0, 0), "2024-03-10T12:00:00-04:00"},
      {"just before the gap", local.Date(2024, 3, 10, 1, 59, 59), "2024-03-10T01:59:59-05:00"},
      {"in the gap, as Go resolves it", local.Date(2024, 3, 10, 2, 30, 0), "2024-03-10T01:30:00-05:00"},
      {"just after the gap", local.Date(2024, 3, 10, 3, 0, 0), "2024-03-10T03:00:00-04:00"},
      {"twice in autumn: the first", local.Date(2024, 11, 3, 1, 30, 0), "2024-11-03T01:30:00-04:00"},
      {"after autumn", local.Date(2024, 11, 3, 2, 0, 0), "2024-11-03T02:00:00-05:00"},
      {"hours carry over the change", local.Date(2024, 3, 10, 26, 0, 0), "2024-03-11T02:00:00-04:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got.RFC3339(), c.want) << c.name;
  // The days of the changes are 23 and 25 hours long.
  EXPECT_EQ(local.Date(2024, 3, 11, 0, 0, 0).Sub(local.Date(2024, 3, 10, 0, 0, 0)), hours(23));
  EXPECT_EQ(local.Date(2024, 11, 4, 0, 0, 0).Sub(local.Date(2024, 11, 3, 0, 0, 0)), hours(25));
  EXPECT_EQ(local.OffsetAt(1710054000), -4 * 3600);  // 2024-03-10T07:00:00Z, the change itself
  EXPECT_EQ(local.OffsetAt(1710053999), -5 * 3600);
}


}  // namespace
}  // namespace orvane::base
