// One Identity is shared, read-only, by every task that signs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "internal/tunnel/allow.h"
#include "internal/tunnel/ids.h"

namespace orvane::tunnel {
namespace {

// Four threads do 50 rounds each, calling Sign, Raw, Public and the allow-list signing on one
// object.
TEST(IdentityConcurrency, SignFromManyThreads) {
  auto id = NewIdentity();
  ASSERT_TRUE(id);
  // The copy holds the same underlying key through the shared pointer, so the threads really meet
  // on one OpenSSL key.
  const Identity shared = *id;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. The other captures are
    // references, which stay valid because the threads are joined before the test ends.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::string msg = "t" + std::to_string(t) + "/" + std::to_string(i);
        auto sig = shared.Sign(msg);
        auto raw = shared.Raw();
        AllowList list{static_cast<uint64_t>(i), {DeviceID(shared.Public())}};
        auto signedList = list.Sign(shared);
        if (!sig || !raw || !signedList || !Verify(shared.Public(), msg, *sig) ||
            !VerifyAllowList(shared.Public(), *signedList))
          ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace orvane::tunnel
