// The controls while other things happen: UPS orders held in flight while
// readings go on, and the agent's own loop with a slow poll.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "internal/agent/agent.h"
#include "internal/agent/controls_fakes_test.h"
#include "internal/agent/fakes_test.h"

namespace orvane::agent {
namespace {

using namespace std::chrono_literals;
using testing::Controls;
using ::testing::ElementsAre;
using testing::Eventually;
using ::testing::IsEmpty;
using testing::Latch;
using testing::OnBattery;
using testing::QuietPolicy;
using testing::R;
using testing::SimRig;

// With a poll of a minute, a quick test starts and ends between two polls:
// the first poll after it, even a little late, must not call it never
// reported.
TEST(TestLife, ASlowPollWaitsOnePollIntervalBeforeTheVerdict) {
  SimRig rig(QuietPolicy());
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::jthread run([&, ctx = ctx] { rig.agent.Run(ctx, 60s); });
  ASSERT_TRUE(Eventually([&] { return rig.agent.View().Reading.Link == monitor::Link::OK; }));
  ASSERT_TRUE(rig.clock.WaitForSleepers(2));

  rig.clock.Advance(1s);
  ASSERT_FALSE(rig.agent.StartTest("quick", 0));
  auto polled = [&](base::Time at) {
    return Eventually([&] { return !rig.agent.View().Reading.Snapshot.Time.Before(at); }) &&
           rig.clock.WaitForSleepers(2);
  };
  // The next poll comes two seconds late: over a poll interval after the
  // start, still within the grace.
  rig.clock.Advance(62s);
  ASSERT_TRUE(polled(rig.clock.Now()));
  EXPECT_THAT(rig.Events({"battery_test_ended"}), IsEmpty()) << "judged before the UPS had a chance";

  rig.clock.Advance(57s);
  ASSERT_TRUE(polled(rig.clock.Now()));
  cancel();
  run.join();
  EXPECT_THAT(rig.Events({"battery_test_started", "battery_test_ended"}),
              ElementsAre("battery_test_started quick",
                          ::testing::AllOf(::testing::StartsWith("battery_test_ended quick, lowest "),
                                           ::testing::EndsWith(" V per cell, 119 s, never reported by the UPS"))));
}

// The order waits on a latch; the agent goes on handling readings, refuses
// a second test, and the first order's failure removes only its own record.
TEST(TestOrder, OrdersInFlightWhileReadingsGoOn) {
  Controls rig;
  rig.Feed();
  Latch latch;
  const base::Error broken = base::Error::New("transport: the request did not finish in time");
  int orders = 0;
  rig.link->SetOnOrder([&](uint8_t) -> base::Error {
    if (++orders > 1) return {};  // the second test's order goes through
    latch.Hold();
    return broken;
  });
  auto first = std::async(std::launch::async, [&] { return rig.agent.StartTest("quick", 0); });
  ASSERT_TRUE(latch.WaitArrived(1));

  rig.Feed(R{}, {}, 2s);  // handled while the order is out
  EXPECT_TRUE(base::Is(rig.agent.StartTest("quick", 0), ErrTestRunning));
  // An outage ends the first record before its order has come back.
  rig.Feed(OnBattery(), {}, 2s);
  rig.Feed(R{}, {}, 2s);
  auto second = std::async(std::launch::async, [&] { return rig.agent.StartTest("quick", 0); });
  const bool recorded = Eventually([&] { return base::Is(rig.agent.UpdateRefused(), ErrTestRunning); });
  latch.Open();
  ASSERT_TRUE(recorded) << "the second test made no record";
  EXPECT_TRUE(base::Is(first.get(), broken));
  EXPECT_FALSE(second.get());

  EXPECT_TRUE(base::Is(rig.agent.UpdateRefused(), ErrTestRunning)) << "the failure removed the second record";
  EXPECT_THAT(rig.Events({"battery_test_started", "battery_test_ended"}),
              ElementsAre("battery_test_ended quick, lowest 2.20 V per cell, 4 s, interrupted by an outage",
                          "battery_test_started quick"))
      << "the first test's start is not written after its end";
}

TEST(TestOrder, ATestThatEndedWhileItsOrderWasOutIsNotStartedAfterwards) {
  Controls rig;
  rig.Feed();
  Latch latch;
  rig.link->SetOnOrder([&](uint8_t) {
    latch.Hold();
    return base::Error();
  });
  auto start = std::async(std::launch::async, [&] { return rig.agent.StartTest("quick", 0); });
  ASSERT_TRUE(latch.WaitArrived(1));
  rig.Feed(OnBattery(), {}, 2s);
  latch.Open();
  EXPECT_FALSE(start.get()) << "the UPS took the order";
  EXPECT_THAT(rig.Events({"battery_test_started", "battery_test_ended"}),
              ElementsAre("battery_test_ended quick, lowest 2.20 V per cell, 2 s, interrupted by an outage"));
}

}  // namespace
}  // namespace orvane::agent
