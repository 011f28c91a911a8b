// This system keeps no list of networks with a category: the agent reads
// none and never takes itself for connected to one.
#include <gtest/gtest.h>

#include "internal/firewall/firewall.h"

namespace orvane::firewall {
namespace {

TEST(ReadNetworks, ThisSystemHasNoNetworkList) {
  auto got = readNetworks();
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrNoNetworkList));
  EXPECT_FALSE(NewNetworks()->Connected().second);
}

}  // namespace
}  // namespace orvane::firewall
