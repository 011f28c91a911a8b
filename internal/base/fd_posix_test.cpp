/*
 * Follows real descriptors through moves, assignment and release, asking the system after each
 * step whether the number is still open.
 */
#include "internal/base/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

// F_GETFD changes nothing and fails on a closed number.
bool Open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Fd, ClosesOnceWhereverItEnds) {
  int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC), b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  {
    Fd x(a);
    Fd y(std::move(x));
    EXPECT_FALSE(x.Valid());
    EXPECT_EQ(y.Get(), a);
    Fd z(b);
    z = std::move(y);  // b closes, a moves on
    EXPECT_FALSE(Open(b));
    EXPECT_TRUE(Open(a));
    EXPECT_EQ(z.Get(), a);
  }
  EXPECT_FALSE(Open(a));

  int c = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(c, 0);
  {
    Fd w(c);
    EXPECT_EQ(w.Release(), c);
  }
  // Release ended the ownership, so the test must close c itself.
  EXPECT_TRUE(Open(c));
  ::close(c);
}

}  // namespace
}  // namespace orvane::base
