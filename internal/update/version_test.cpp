/*
 * Checks version ordering and the strict release check against tables of texts. Each pair goes
 * through CompareVersions, and comparable pairs go through it a second time with the sides
 * swapped. The second table feeds single texts to IsRelease, including forms that CompareVersions
 * accepts and the strict check must refuse.
 */
#include "internal/update/version.h"

#include <gtest/gtest.h>

namespace orvane::update {
namespace {

// Some rows tell numbers from text: as text "10" sorts before "9", so 1.10.0 against 1.9.9 and
// rc.10 against rc.9 would fail under a plain string comparison.
TEST(Version, Order) {
  struct Case {
    const char *a, *b;
    int order;
    bool comparable;
  } cases[] = {
      {"1.2.3", "1.2.3-rc.1", 1, true},
      {"1.2.3-rc.1", "1.2.3-rc.2", -1, true},
      {"1.2.3-rc.10", "1.2.3-rc.9", 1, true},
      {"1.2.3-beta", "1.2.3-2", 1, true},
      {"1.2.3-rc", "1.2.3-rc.1", -1, true},
      {"v1.2.3", "1.2.3+build.7", 0, true},
      {"1.10.0", "1.9.9", 1, true},
      {"2.0.0", "10.0.0", -1, true},
      {" 01.2.3\n", "1.2.3", 0, true},
      {"0.0.1", "0.0.0", 0, false},
      {"0.0.0-rc.1", "0.0.1", 0, false},
      {"V1.2.3", "1.2.3", 0, false},
      {"1.2", "1.2.3", 0, false},
      {"1.2.3.4", "1.2.3", 0, false},
      {"1.2.3-", "1.2.3", 0, false},
      {"1.+2.3", "1.2.3", 0, false},
      {"1.-2.3", "1.2.3", 0, false},
      {"1..3", "1.2.3", 0, false},
      // Numbers are plain digits that fit 64 bits.
      {"18446744073709551615.0.0", "18446744073709551614.0.0", 1, true},
      {"18446744073709551616.0.0", "1.0.0", 0, false},
      {"1.0.0-rc.18446744073709551616", "1.0.0-rc.1", 0, false},
      {"1.0.0-rc.18446744073709551615", "1.0.0-rc.18446744073709551614", 1, true},
      {"1.0.0-rc.+1", "1.0.0-rc.1", 1, true},   // "+1" is text, after any number
      {"1.0.0-rc.-1", "1.0.0-rc.0", 1, true},   // so is "-1"
      {"1.0.0-alpha", "1.0.0-alpha.1", -1, true},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1, true},
      {"1.0.0-1", "1.0.0-alpha", -1, true},
      {"1.0.0", "0.0.0", 0, false},
      {"a.b.c", "1.0.0", 0, false},
      {" 1.2.3 ", "1.2.3", 0, true},
  };
  for (const auto& c : cases) {
    Order o = CompareVersions(c.a, c.b);
    EXPECT_EQ(o.comparable, c.comparable) << c.a << " vs " << c.b;
    EXPECT_EQ(o.order, c.order) << c.a << " vs " << c.b;
    if (c.comparable) {
      // Swapping the sides must flip the sign: 1.2.3 against 1.2.3-rc.1 gives 1, the reverse gives
      // -1, and equal versions stay at 0.
      EXPECT_EQ(CompareVersions(c.b, c.a).order, -c.order) << c.b << " vs " << c.a;
    }
  }
}

TEST(Version, IsRelease) {
  for (const char* ok : {"1.2.0", "1.2.0-rc.1", "01.2.3", "0.0.1", "1.0.0-x-y.7"}) EXPECT_TRUE(IsRelease(ok)) << ok;
  // Surrounding blanks and a leading "v" pass in CompareVersions but fail here.
  for (const char* bad : {"v1.2.0", "1.2", "1.2.0+build", "1.2.0-", "0.0.0", "1.2.0-rc..1", "1.2.0-rc_1", " 1.2.0",
                          "1.2.0\n", "", "1.2.0-é"})
    EXPECT_FALSE(IsRelease(bad)) << bad;
}

}  // namespace
}  // namespace orvane::update
