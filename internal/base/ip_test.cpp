/*
 * Checks address parsing, the loopback and private ranges, and equality between spellings. The two
 * tables run text through ParseIP and print the failing row's text, so a new case needs just a new
 * row.
 */
#include "internal/base/ip.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

// For refused rows the loopback column is not looked at, since there is no address to ask.
TEST(ParseIP, Table) {
  struct Case {
    const char* text;
    bool ok;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true, true},
      {"127.255.3.4", true, true},
      {"10.0.0.1", true, false},
      {"0.0.0.0", true, false},
      {"255.255.255.255", true, false},
      {"127.1", false, false},        // short forms are not literals here
      {"127.000.0.1", false, false},  // no leading zeros (octal trap)
      {"256.1.1.1", false, false},
      {"1.2.3.4.5", false, false},
      {"1.2.3.", false, false},
      {" 1.2.3.4", false, false},
      {"::1", true, true},
      {"::", true, false},
      {"::ffff:127.0.0.1", true, true},
      {"::ffff:10.1.2.3", true, false},
      {"fe80::1", true, false},
      {"2001:db8::8a2e:370:7334", true, false},
      {"1:2:3:4:5:6:7:8", true, false},
      {"1:2:3:4:5:6:7::", true, false},
      {"1:2:3:4:5:6:7:8:9", false, false},
      {"1::2::3", false, false},
      {"12345::1", false, false},
      {":1:2", false, false},
      {"1:2:", false, false},
      {"fe80::1%eth0", false, false},
      {"[::1]", false, false},
      {"localhost", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    auto ip = ParseIP(c.text);
    EXPECT_EQ(ip.has_value(), c.ok) << c.text;
    if (ip) {
      EXPECT_EQ(ip->IsLoopback(), c.loopback) << c.text;
    }
  }
}

TEST(IP, PrivateV4) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"10.0.0.0", true},          {"10.255.255.255", true},   {"9.255.255.255", false},
      {"11.0.0.0", false},         {"172.16.0.0", true},       {"172.31.255.255", true},
      {"172.15.255.255", false},   {"172.32.0.0", false},      {"192.168.0.1", true},
      {"192.167.0.1", false},      {"192.169.0.1", false},     {"168.192.0.1", false},
      {"127.0.0.1", false},        {"169.254.1.1", false},     {"100.64.0.1", false},
      {"::ffff:172.20.1.1", true}, {"::ffff:8.8.8.8", false},  {"::a00:1", false},  // IPv4-compatible, not mapped
      {"fd00::1", false},          {"::", false},              {"1::ffff:10.0.0.1", false},
  };
  for (const auto& c : cases) {
    auto ip = ParseIP(c.text);
    // ASSERT, not EXPECT: the lines below dereference ip.
    ASSERT_TRUE(ip) << c.text;
    EXPECT_EQ(ip->IsPrivateV4(), c.ok) << c.text;
  }
  // Covers the way in from raw bytes, which skips the text parser.
  const uint8_t raw[4] = {172, 16, 9, 1};
  EXPECT_TRUE(IPv4(raw).IsPrivateV4());
}

// Equality takes in the v4 flag as well as the bytes, so this fails if the mapped spelling leaves
// the flag unset.
TEST(ParseIP, MappedEqualsPlain) {
  EXPECT_EQ(*ParseIP("::ffff:192.168.1.2"), *ParseIP("192.168.1.2"));
  EXPECT_EQ(*ParseIP("0:0:0:0:0:0:0:1"), *ParseIP("::1"));
}

}  // namespace
}  // namespace orvane::base
