// The adapter list and the default route on the real system.
#include <algorithm>
#include <cstdlib>
#include <string>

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

// ORVANE_TEST_LINK ("10.77.0.1/24") names the one private interface, also the
// default route's, of a network namespace the Windows stage makes for this.
TEST(WinNetaddr, TheNamespacesInterfaceAndRoute) {
  const char* link = std::getenv("ORVANE_TEST_LINK");
  if (!link) GTEST_SKIP() << "needs the Windows stage's network namespace";
  const std::string spec = link;
  const std::string addr = spec.substr(0, spec.find('/'));
  auto want = base::ParseIP(addr);
  ASSERT_TRUE(want) << spec;
  auto ifs = Interfaces();
  ASSERT_TRUE(ifs) << ifs.error().Text();
  bool found = false;
  for (const auto& nif : *ifs) {
    if (std::find(nif.Addrs.begin(), nif.Addrs.end(), *want) == nif.Addrs.end()) continue;
    found = true;
    EXPECT_TRUE(nif.Up) << nif.Name;
    EXPECT_FALSE(nif.Loopback) << nif.Name;
  }
  EXPECT_TRUE(found) << addr << " is on no interface";
  EXPECT_EQ(PrivateIPv4(*ifs), std::vector<std::string>{addr});
  auto route = defaultRouteIP();
  ASSERT_TRUE(route) << "no default route";
  EXPECT_TRUE(*route == *want);
}

}  // namespace
}  // namespace orvane::api
