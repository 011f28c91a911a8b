#include "internal/svc/handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "internal/svc/manager.h"

namespace orvane::svc {
namespace {

using namespace std::chrono_literals;

struct Sent {
  std::mutex mu;
  std::vector<Status> list;
  std::function<void(const Status&)> Sink() {
    return [this](const Status& s) {
      std::lock_guard lock(mu);
      list.push_back(s);
    };
  }
};

const Status kStarting{kStartPending, 0, 0};
const Status kRunningStatus{kRunning, kAcceptStopAndShutdown, 0};
const Status kStopping{kStopPending, 0, 0};

TEST(Handler, ABodyEndingByItselfIsAFailure) {
  base::FakeClock clock{base::Time()};
  Handler h([](const base::Context&) {}, clock);
  Requests q;
  Sent sent;
  EXPECT_EQ(h.Execute(q, sent.Sink()), 1u);
  EXPECT_EQ(sent.list, (std::vector<Status>{kStarting, kRunningStatus}));
}

TEST(Handler, StopOrShutdownCancelsTheBodyAndEndsWithZero) {
  for (uint32_t cmd : {kControlStop, kControlShutdown}) {
    SCOPED_TRACE(cmd);
    base::FakeClock clock{base::Time()};
    std::atomic<bool> saw_cancel{false};
    Handler h(
        [&](const base::Context& ctx) {
          ctx.Wait();
          saw_cancel = true;
        },
        clock);
    Requests q;
    const Status asked{kRunning, kAcceptStopAndShutdown, 0};
    q.Push({kControlInterrogate, asked});
    q.Push({2, {}});  // pause: not accepted, ignored
    q.Push({cmd, {}});
    Sent sent;
    EXPECT_EQ(h.Execute(q, sent.Sink()), 0u);
    EXPECT_TRUE(saw_cancel);
    EXPECT_EQ(sent.list, (std::vector<Status>{kStarting, kRunningStatus, asked, kStopping}));
  }
}

TEST(Handler, ABodyThatKeepsRunningIsLeftAfterTenSeconds) {
  base::FakeClock clock{base::Time()};
  std::promise<void> release;
  auto released = release.get_future().share();
  Handler h([released](const base::Context&) { released.wait(); }, clock);
  Requests q;
  q.Push({kControlStop, {}});
  Sent sent;
  auto code = std::async(std::launch::async, [&] { return h.Execute(q, sent.Sink()); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(9s);
  EXPECT_EQ(code.wait_for(0s), std::future_status::timeout);  // still within the grace
  clock.Advance(1s);
  EXPECT_EQ(code.get(), 0u);
  release.set_value();
}

}  // namespace
}  // namespace orvane::svc
