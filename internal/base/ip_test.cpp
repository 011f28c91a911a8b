#include "internal/base/ip.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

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

TEST(ParseIP, MappedEqualsPlain) {
  EXPECT_EQ(*ParseIP("::ffff:192.168.1.2"), *ParseIP("192.168.1.2"));
  EXPECT_EQ(*ParseIP("0:0:0:0:0:0:0:1"), *ParseIP("::1"));
}

}  // namespace
}  // namespace orvane::base
