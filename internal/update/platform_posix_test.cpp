#include "internal/update/platform.h"

#include <gtest/gtest.h>

namespace orvane::update {
namespace {

// Off Windows the signer check fails closed (never "unsigned", which an
// unsigned program would take as leave to go on) and nothing is started.
TEST(Platform, FailsClosed) {
  auto s = FileSigner("/bin/sh");
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(base::Is(s.error(), ErrPlatform));
  EXPECT_FALSE(base::Is(s.error(), ErrUnsigned));
  base::Error e = Start("/bin/true", {"/S", "--update"});
  EXPECT_TRUE(base::Is(e, ErrPlatform)) << e.Text();
}

}  // namespace
}  // namespace orvane::update
