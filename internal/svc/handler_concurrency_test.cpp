/*
 * Tests Execute against a fake clock, with any requests queued before the call and the sent
 * statuses gathered in order. The bodies differ in how they end: one returns at once, one waits
 * for its cancel, and one ignores the cancel until the test releases it.
 */
#include "internal/svc/handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "internal/base/eventually_test.h"
#include "internal/svc/manager.h"

namespace orvane::svc {
namespace {

using namespace std::chrono_literals;

// Execute may send from another thread than the one reading the list, hence the lock. The sink
// holds this, so a Sent must outlive the Execute call.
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
const Status kRunningStatus{kRunning, kAcceptStop | kAcceptShutdown | kAcceptPreshutdown, 0};
const Status kStopped0{kStopped, 0, 0};
Status Stopping(uint32_t checkpoint) { return {kStopPending, 0, 0, 0, checkpoint, kStopWaitHintMillis}; }

TEST(Handler, ABodyEndingByItselfIsAFailureOfTheProgramsOwn) {
  base::FakeClock clock{base::Time()};
  Handler h([](const base::Context&) {}, clock);
  Requests q;
  Sent sent;
  // ERROR_SERVICE_SPECIFIC_ERROR with the program's code, not exit code 1.
  EXPECT_EQ(h.Execute(q, sent.Sink()), (Status{kStopped, 0, 1066, kBodyEnded}));
  EXPECT_EQ(sent.list, (std::vector<Status>{kStarting, kRunningStatus}));
}

TEST(Handler, StopShutdownOrPreshutdownCancelsTheBodyAndEndsWithZero) {
  for (uint32_t cmd : {kControlStop, kControlShutdown, kControlPreshutdown}) {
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
    const Status asked{kRunning, kAccepted, 0};
    // All three are queued before Execute starts, so the order is fixed: asked comes back as it
    // was and 2 leaves no trace. The fake clock never moves, so only the body's end can cut the
    // tick short, after checkpoint 1.
    q.Push({kControlInterrogate, asked});
    q.Push({2, {}});  // pause: not accepted, ignored
    q.Push({cmd, {}});
    Sent sent;
    EXPECT_EQ(h.Execute(q, sent.Sink()), kStopped0);
    EXPECT_TRUE(saw_cancel);
    EXPECT_EQ(sent.list, (std::vector<Status>{kStarting, kRunningStatus, asked, Stopping(1)}));
  }
}

TEST(Handler, ASlowStopShowsProgressAndStopsOnlyOnceTheBodyHasEnded) {
  base::FakeClock clock{base::Time()};
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> ended{false};
  Handler h(
      [&, released](const base::Context&) {
        released.wait();
        ended = true;
      },
      clock);
  Requests q;
  q.Push({kControlStop, {}});
  Sent sent;
  auto code = std::async(std::launch::async, [&] { return h.Execute(q, sent.Sink()); });
  // A failed assertion still lets the body end, so that the test ends.
  std::once_flag freed;
  auto letGo = [&] { std::call_once(freed, [&] { release.set_value(); }); };
  // Declared after code and so destroyed before it: the destructor of code waits for Execute,
  // which would hang if the body were not released first.
  struct Last {
    std::function<void()> f;
    ~Last() { f(); }
  } last{letGo};
  // Leaves out the start and running statuses. Before both are sent, the unsigned result wraps to
  // a huge number, which matches no n.
  auto pending = [&] {
    std::lock_guard lock(sent.mu);
    return sent.list.size() - 2;
  };
  // One more checkpoint at each second of the stop, each within the hint,
  // for as long as a stop may take.
  for (uint32_t n = 1; n <= 30; ++n) {
    // Waits for the sleeper too, since an advance made before Execute sleeps would not count
    // toward that tick. The 30th advance reaches 30 s and ends the progress loop.
    ASSERT_TRUE(base::testing::Eventually([&] { return pending() == n && clock.Sleepers() == 1; }));
    clock.Advance(kStopTick);
  }
  // Past it the checkpoints stop, and the service is still not stopped
  // while its body runs.
  ASSERT_TRUE(base::testing::Eventually([&] { return clock.Sleepers() == 0; }));
  clock.Advance(std::chrono::seconds(20));
  EXPECT_EQ(pending(), 30u);
  // Waits in real time, as Execute is now held by the body's thread and not by the clock.
  EXPECT_EQ(code.wait_for(50ms), std::future_status::timeout);
  letGo();
  EXPECT_EQ(code.get(), kStopped0);
  EXPECT_TRUE(ended);
  std::vector<Status> want{kStarting, kRunningStatus};
  for (uint32_t n = 1; n <= 30; ++n) want.push_back(Stopping(n));
  EXPECT_EQ(sent.list, want);
}

}  // namespace
}  // namespace orvane::svc
