// The adapter list and the default route on the real system.
#include <algorithm>

#include <gtest/gtest.h>

#include "internal/api/netaddr.h"
#include "internal/api/settings_doc.h"

namespace orvane::api {
namespace {

TEST(WinNetaddr, AdaptersAreListedWithNamesAndAddresses) {
  auto ifs = Interfaces();
  ASSERT_TRUE(ifs) << ifs.error().Text();
  size_t addrs = 0;
  for (const auto& nif : *ifs) {
    EXPECT_FALSE(nif.Name.empty());
    addrs += nif.Addrs.size();
    for (const auto& ip : nif.Addrs) {
      bool zero = true;
      for (auto b : ip.bytes) zero = zero && b == 0;
      EXPECT_FALSE(zero) << nif.Name << ": an empty address";
    }
  }
  // Whatever the machine, the system's list holds some address (loopback at least).
  EXPECT_GT(addrs, 0u);
  // The private ones are a subset in dotted form; asking never fails.
  for (const auto& text : PrivateIPv4(*ifs)) EXPECT_EQ(std::count(text.begin(), text.end(), '.'), 3) << text;
  auto route = defaultRouteIP();
  if (route) {
    EXPECT_TRUE(route->v4);
  }
}

}  // namespace
}  // namespace orvane::api
