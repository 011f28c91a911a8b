#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <set>
#include <thread>

#include "internal/base/eventually_test.h"
#include "internal/base/file.h"
#include "internal/base/latch_test.h"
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
    first.Post(Notice(agent::Kind::Fault));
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
  n.Post(Notice(agent::Kind::BatteryLow));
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
          agent::Notice notice = Notice(agent::Kind::Countdown);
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

// While outbox.json is being written, the dashboard's status read answers
// with the outbox as changed, and a delivery round goes on; the change
// reaches the file once the write is let go, before Post or Down returns.
TEST_F(NotifierRunTest, AHeldOutboxWriteHoldsUpNoStatusRead) {
  struct Case {
    const char* name;
    std::function<void(Notifier&)> change;
    int64_t pending;      // telegram's queue while the write is held
    const char* written;  // in outbox.json afterwards
  } cases[] = {
      {"notice", [&](Notifier& n) { n.Post(Notice(agent::Kind::Fault)); }, 1, "\"channel\": \"telegram\""},
      {"down mark", [&](Notifier& n) { n.Down(clock_.Now(), "shutdown"); }, 0, "\"action\": \"shutdown\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(OutboxPath());
    base::testing::Gate gate;
    Options o = Opts();
    o.Write = base::testing::HeldWrites(gate);
    Notifier n(o);
    Configure(n, WithTelegram({"42"}));
    gate.Arm();
    std::jthread change([&] { c.change(n); });
    base::testing::OpenAtExit opener(gate);  // declared after the change: opened before it is joined
    ASSERT_TRUE(gate.WaitHeld());
    auto asked = std::async(std::launch::async, [&] { return n.Status()[1].Pending; });
    // Answered (or not) while the write is held; let go before the answer
    // is waited for again, or a fault would hang the test.
    const bool answered = asked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    gate.Open();
    ASSERT_TRUE(answered) << "the status read waited for outbox.json";
    EXPECT_EQ(asked.get(), c.pending);
    change.join();
    auto text = base::ReadFile(OutboxPath());
    ASSERT_TRUE(text) << "written before the change returned";
    EXPECT_NE(text->find(c.written), std::string::npos) << *text;
  }
}

}  // namespace
}  // namespace orvane::notify
