#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "internal/base/eventually_test.h"
#include "internal/notify/notifier.h"
#include "internal/notify/notifier_fake_test.h"

namespace orvane::notify {
namespace {

using std::chrono::seconds;
using testing::FakeBots;

const auto* const kZone = ::testing::AddGlobalTestEnvironment(new testing::VietnamZone);

class NotifierRunTest : public testing::NotifierFixture {
 protected:
  static bool Eventually(const std::function<bool()>& cond) { return base::testing::Eventually(cond); }
};

TEST_F(NotifierRunTest, DeliversAtStartOnWakeAndAfterTheBackoff) {
  {
    Notifier first(Opts());
    Configure(first, WithTelegram({"42"}));
    first.Post(Notice(agent::KindFault));
  }
  std::atomic<int> failures{1};
  bots_.OnSend(
      [&](const testing::Sent&) { return failures.fetch_sub(1) > 0 ? FakeBots::Refuse(502) : FakeBots::Ok(); });
  Notifier n(Opts());
  Configure(n, WithTelegram({"42"}));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::jthread run([&, ctx = ctx] { n.Run(ctx); });

  // The loaded message is tried at once, fails, and waits 5 s on the clock.
  ASSERT_TRUE(bots_.peer().WaitForRequests(1));
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  EXPECT_EQ(n.Status()[1].Pending, 1);
  clock_.Advance(seconds(5));
  ASSERT_TRUE(bots_.peer().WaitForRequests(2));
  ASSERT_TRUE(Eventually([&] { return n.Status()[1].Pending == 0; }));

  // A new notice wakes the sleeping loop without any clock movement.
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  n.Post(Notice(agent::KindBatteryLow));
  ASSERT_TRUE(bots_.peer().WaitForRequests(3));
  EXPECT_NE(bots_.sent().back().text.find("almost empty"), std::string::npos);

  cancel();
  run.join();
}

TEST_F(NotifierRunTest, PostsFromManyThreadsGoOutOnce) {
  Notifier n(Opts());
  Configure(n, WithTelegram({"1", "2"}));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::jthread run([&, ctx = ctx] { n.Run(ctx); });

  constexpr int kThreads = 4, kEach = 12;  // 96 messages, under the daily fuse
  {
    std::vector<std::jthread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          agent::Notice notice = Notice(agent::KindCountdown);
          notice.Seconds = t * 100 + i;  // makes every text its own
          n.Post(notice);
          if (i % 4 == 0) (void)n.Status();
        }
      });
    }
    posters.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        n.Down(clock_.Now(), "shutdown");
        n.Down(base::Time(), "");
      }
    });
  }
  ASSERT_TRUE(Eventually([&] { return bots_.sent().size() >= 2 * kThreads * kEach; }));
  ASSERT_TRUE(Eventually([&] { return n.Status()[1].Pending == 0; }));
  cancel();
  run.join();

  auto sent = bots_.sent();
  EXPECT_EQ(sent.size(), static_cast<size_t>(2 * kThreads * kEach));
  std::set<std::pair<std::string, std::string>> unique;
  for (const auto& s : sent) unique.insert({s.to, s.text});
  EXPECT_EQ(unique.size(), sent.size());
  EXPECT_FALSE(OutboxExists());
}

}  // namespace
}  // namespace orvane::notify
