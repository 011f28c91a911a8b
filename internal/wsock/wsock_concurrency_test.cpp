/*
 * Eight threads write at once on one client connection while a ninth reads, and the peer sends
 * each frame back unchanged. Every message names its writer and index and has its own filler, so
 * the set of echoes shows which ones made the round trip whole.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/wsock/wsock.h"
#include "internal/wsock/raw_peer_test.h"

namespace orvane::wsock {
namespace {

using namespace std::chrono_literals;

using namespace testing;

// Many writers and one reader on one connection: every frame arrives whole
// (an echo of each comes back intact), none interleaved with another.
TEST(WsockConcurrency, ManyWritersOneReader) {
  constexpr int kWriters = 8, kEach = 40;
  const int total = kWriters * kEach;
  RawPeer peer(Switch, [&](RawPeer& p) {
    for (int i = 0; i < total; ++i) {
      int op = -1;
      bool masked = false;
      std::string payload;
      // Any frame that is not a masked binary one ends the echoing, which leaves the set short of
      // 320.
      if (!p.ReadFrame(op, payload, masked) || op != 2 || !masked) return;
      p.Send(Frame(2, payload));
    }
  });
  auto ctx = base::WithTimeout(base::Context::Background(), 60s);
  auto c = Dial(ctx.first, peer.URL(), {});
  ASSERT_TRUE(c) << c.error().Text();
  std::set<std::string> got;
  std::thread reader([&] {
    for (int i = 0; i < total; ++i) {
      auto m = (*c)->ReadMessage();
      if (!m) return;
      got.insert(*m);
      (void)(*c)->LastSeen();
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        // Whole messages run from 104 bytes (i = 0) to 3888 (i = 39), so both the 7-bit and the
        // 16-bit length forms are mixed.
        std::string m = std::to_string(w) + ":" + std::to_string(i) + ":" + std::string(100 + 97 * i, 'a' + w);
        EXPECT_FALSE((*c)->WriteMessage(m, 30s));
      }
    });
  }
  for (auto& t : writers) t.join();
  // The set has no lock: it may be read only after this join.
  reader.join();
  ASSERT_EQ(got.size(), static_cast<size_t>(total));
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kEach; ++i) {
      EXPECT_TRUE(got.count(std::to_string(w) + ":" + std::to_string(i) + ":" + std::string(100 + 97 * i, 'a' + w)));
    }
  }
}

}  // namespace
}  // namespace orvane::wsock
