// The links on the real system: the interfaces that qualify, their sockets
// joined to the group, a datagram to the group back through the loop, and a
// blocked read ended by Close. ORVANE_TEST_LINK ("10.77.0.1/24") names the
// one private interface of a network namespace the Windows stage makes for
// this; without it only what the machine has is checked.
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/eventually_test.h"
#include "internal/base/ip.h"
#include "internal/mdns/responder.h"

namespace orvane::mdns {
namespace {

bool PrivateIP(const std::string& ip) { return ip.size() == 4 && base::IPv4(ip.data()).IsPrivateV4(); }

int MaskBits(const std::string& mask) {
  int bits = 0;
  for (char c : mask)
    for (int i = 7; i >= 0; --i) bits += (static_cast<unsigned char>(c) >> i) & 1;
  return bits;
}

TEST(WinLinks, OnlyPrivateAddressesOfLiveInterfaces) {
  std::vector<std::string> logged;
  auto links = OpenLinks([&](const std::string& l) { logged.push_back(l); });
  for (const Link& l : links) {
    EXPECT_TRUE(PrivateIP(l.ip)) << IPText(l.ip);
    EXPECT_EQ(l.mask.size(), 4u);
    EXPECT_FALSE(l.name.empty());
    EXPECT_NE(l.conn, nullptr);
  }
  const char* want = std::getenv("ORVANE_TEST_LINK");
  if (!want) return;
  const std::string spec = want;
  const size_t slash = spec.find('/');
  ASSERT_NE(slash, std::string::npos) << spec;
  ASSERT_EQ(links.size(), 1u) << "the namespace's one interface, and no other";
  EXPECT_EQ(IPText(links[0].ip), spec.substr(0, slash));
  EXPECT_EQ(MaskBits(links[0].mask), std::stoi(spec.substr(slash + 1)));
  EXPECT_TRUE(logged.empty()) << logged.front();
}

TEST(WinLinks, AGroupDatagramComesBackAndCloseEndsTheRead) {
  if (!std::getenv("ORVANE_TEST_LINK")) GTEST_SKIP() << "needs the Windows stage's network namespace";
  auto links = OpenLinks({});
  ASSERT_EQ(links.size(), 1u);
  Conn& c = *links[0].conn;
  const std::string query("\x12\x34\0\0\0\x01\0\0\0\0\0\0", 12);
  Addr group{std::string("\xe0\x00\x00\xfb", 4), 5353};
  std::string got;
  Addr from;
  // Sent again until one is read: a datagram may go before the join has
  // settled.
  std::atomic<bool> read{false};
  std::thread sender([&] {
    base::testing::Eventually([&] {
      if (!read) c.Send(query, group);
      return read.load();
    });
  });
  bool ok = c.Receive(got, from);
  read = true;
  sender.join();
  ASSERT_TRUE(ok);
  EXPECT_EQ(got, query);
  EXPECT_EQ(from.ip, links[0].ip);
  EXPECT_EQ(from.port, 5353);

  // A read with nothing to come ends when the link closes.
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    std::string d;
    Addr f;
    while (c.Receive(d, f)) {
    }
    ended = true;
  });
  c.Close();
  reader.join();
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace orvane::mdns
