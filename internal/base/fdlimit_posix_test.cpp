#include "internal/base/fdlimit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace orvane::base {
namespace {

TEST(OpenFileLimit, SoftLimitRisesToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max <= 64) GTEST_SKIP() << "hard limit too low to lower the soft one";
  // A soft limit well under the hard one, as shells and service managers
  // hand it on (1024 is common).
  rlimit low = before;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  Error err = RaiseOpenFileLimit();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  // At the hard limit already: nothing to do, no error.
  EXPECT_FALSE(RaiseOpenFileLimit());

  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
}

}  // namespace
}  // namespace orvane::base
