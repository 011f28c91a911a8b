// The road of an outage end to end, with the simulated UPS behind a real
// monitor, and the agent's own loop on a fake clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "internal/agent/agent.h"
#include "internal/agent/fakes_test.h"
#include "internal/base/eventually_test.h"

namespace orvane::agent {
namespace {

using namespace std::chrono_literals;
using testing::CutOrder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Only;
using testing::SimRig;

protect::Policy RoadPolicy() {
  protect::Policy p = protect::DefaultPolicy();
  p.OnBatterySeconds = 30;
  p.GraceSeconds = 20;
  p.CutOutput = true;
  p.CutDelayMinutes = 2;
  p.RestoreMinutes = 1;
  return p;
}

TEST(Road, OutageNoticeCountdownProgramCutAndAction) {
  SimRig rig(RoadPolicy());
  rig.Rebuild([&](Options& o) {
    o.BeforeShutdown = [&](base::Duration) {
      rig.trace.Add("hook");
      rig.clock.Advance(1s);
      return std::string("ok, 1 s");
    };
  });
  rig.Poll();
  rig.sim->SetMains(false);
  const base::Time went = rig.clock.Now().Add(2s);
  for (int i = 0; i < 40 && !rig.trace.Has("act shutdown"); ++i) rig.Poll(2s);
  rig.Poll(2s);  // the UPS now reports the cut on its way

  EXPECT_THAT(rig.Events({"ups_connected", "outage_started", "shutdown_warning", "hook_ran", "ups_output_cut",
                          "action_shutdown", "ups_cut_confirmed"}),
              ElementsAre("ups_connected", "outage_started", "shutdown_warning shutdown in 20 s (on_battery_timeout)",
                          "hook_ran ok, 1 s", "ups_output_cut off in 2 min, on again after 1 min",
                          "action_shutdown on_battery_timeout", "ups_cut_confirmed"));

  // Ten seconds in, one outage notice and one desktop message with the time
  // left until the action; then the countdown.
  EXPECT_THAT(Only(rig.trace.Lines(), {"post", "notice", "warn", "hook", "ups order", "down", "act"}),
              ElementsAre("post outage", "notice 40 shutdown", "post countdown", "warn on_battery_timeout 20 shutdown",
                          "hook", CutOrder(2, 1), "down shutdown " + went.Add(51s).RFC3339(), "act shutdown"));
  auto outage = rig.tell.Of(Kind::Outage);
  ASSERT_EQ(outage.size(), 1u);
  EXPECT_EQ(outage[0].Time, went.Add(10s));
  EXPECT_EQ(outage[0].Seconds, 40);
  EXPECT_EQ(outage[0].Action, "shutdown");
  EXPECT_GT(outage[0].Charge, 0);
  EXPECT_FALSE(outage[0].DryRun);
  auto countdown = rig.tell.Of(Kind::Countdown);
  ASSERT_EQ(countdown.size(), 1u);
  EXPECT_EQ(countdown[0].Time, went.Add(30s));
  EXPECT_EQ(countdown[0].CutDelay, 2);
  EXPECT_EQ(rig.agent.View().Protection.Phase, "done");
}

TEST(Road, PowerBackCancelsTheCountdown) {
  SimRig rig(RoadPolicy());
  rig.Rebuild([&](Options& o) { o.BeforeShutdown = [](base::Duration) { return std::string("ok, 0 s"); }; });
  rig.Poll();
  rig.sim->SetMains(false);
  const base::Time went = rig.clock.Now().Add(2s);
  for (int i = 0; i < 40 && rig.agent.View().Protection.Phase != "grace"; ++i) rig.Poll(2s);
  ASSERT_EQ(rig.agent.View().Protection.Phase, "grace");
  rig.sim->SetMains(true);
  rig.Poll(2s);
  rig.Poll(2s);

  EXPECT_THAT(rig.Events({"outage_started", "shutdown_warning", "shutdown_cancelled", "mains_restored"}),
              ElementsAre("outage_started", "shutdown_warning shutdown in 20 s (on_battery_timeout)",
                          "shutdown_cancelled", "mains_restored"));
  EXPECT_TRUE(rig.trace.Has("cancel"));
  EXPECT_THAT(Only(rig.trace.Lines(), {"hook", "ups order", "down", "act"}), IsEmpty());
  auto restored = rig.tell.Of(Kind::Restored);
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_TRUE(restored[0].Cancelled);
  EXPECT_EQ(restored[0].Outage, base::Duration(32s));
  EXPECT_EQ(restored[0].Time, went.Add(32s));
  EXPECT_EQ(rig.agent.View().Protection.Phase, "idle");
}

TEST(Road, AShortOutageTellsNobody) {
  SimRig rig(RoadPolicy());
  rig.Poll();
  rig.sim->SetMains(false);
  for (int i = 0; i < 4; ++i) rig.Poll(2s);
  rig.sim->SetMains(true);
  rig.Poll(2s);
  EXPECT_THAT(rig.Events({"outage_started", "mains_restored"}), ElementsAre("outage_started", "mains_restored"));
  EXPECT_THAT(rig.tell.Notices(), IsEmpty()) << "neither the outage nor its end is worth a notice";
}

// An opener that keeps the monitor waiting until the test lets it go.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard l(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, 20s, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

using base::testing::Eventually;

TEST(Loop, HandlesReadingsAndFillsSilenceUntilTheContextEnds) {
  SimRig rig(testing::QuietPolicy());
  Gate gate;
  monitor::Monitor mon(
      [&]() -> base::Result<std::shared_ptr<transport::Transport>> {
        if (!gate.Wait()) return base::Fail(base::Error::New("test: gate never opened"));
        return std::shared_ptr<transport::Transport>(rig.link);
      },
      rig.clock);
  rig.Rebuild([&](Options& o) { o.Monitor = &mon; });

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::jthread run([&, ctx = ctx] { rig.agent.Run(ctx, 2s); });

  // The monitor hangs in its opener; the agent's ticker runs on the clock.
  ASSERT_TRUE(rig.clock.WaitForSleepers(1));
  rig.clock.Advance(2s);
  ASSERT_TRUE(rig.clock.WaitForSleepers(1));
  EXPECT_EQ(rig.agent.Changes(), 0u) << "2 s of silence is no news";
  rig.clock.Advance(14s);
  ASSERT_TRUE(Eventually([&] { return rig.agent.Changes() >= 1; }));
  EXPECT_EQ(rig.agent.View().Reading.Error, "agent: no reading from the UPS for over 15s");

  gate.Open();
  ASSERT_TRUE(Eventually([&] { return rig.agent.View().Reading.Link == monitor::Link::OK; }));
  // Later readings come at the monitor's own ticks.
  rig.sim->SetMains(false);
  ASSERT_TRUE(rig.clock.WaitForSleepers(2));
  rig.clock.Advance(2s);
  ASSERT_TRUE(Eventually([&] { return rig.agent.View().Protection.Phase == "on_battery"; }));

  cancel();
  run.join();
  EXPECT_THAT(
      rig.Events({"ups_connected", "ups_disconnected", "outage_started"}),
      ElementsAre("ups_disconnected agent: no reading from the UPS for over 15s", "ups_connected", "outage_started"));
}

// The on-battery delay and the countdown both end between two polls, and
// no reading comes after the one that showed the outage: the loop wakes at
// each deadline itself.
TEST(Loop, TheWarningAndTheActionComeAtTheirDeadlinesBetweenPolls) {
  testing::Rig rig(testing::BetweenPolls());
  testing::Looping loop(rig.agent, 2s);
  ASSERT_TRUE(rig.clock.WaitForSleepers(1));
  const base::Time start = rig.clock.Now();
  ASSERT_TRUE(testing::StepsAtTheirDeadlines(rig));
  loop.Stop();

  std::vector<std::string> got;
  for (const store::Event& e : rig.RawEvents()) {
    if (e.Kind == "outage_started" || e.Kind == "shutdown_warning" || e.Kind == "action_shutdown") {
      got.push_back(base::Format("%s +%v", e.Kind, e.Time.Sub(start)));
    }
  }
  EXPECT_THAT(got, ElementsAre("outage_started +0s", "shutdown_warning +3s", "action_shutdown +5s"));
  EXPECT_EQ(rig.agent.View().Reading.Snapshot.Time, start) << "the steps came with no reading after the first";
}

// The whole loop on the simulator, its monitor polling every 2 s, with the
// wall clock set forward or back inside the countdown: the action comes
// when the countdown's time has passed, not before and not after; no
// reading goes missing, and the simulated battery drains by the time that
// passed.
TEST(Loop, AWallClockStepInsideTheCountdownMovesNoDeadline) {
  const base::Duration steps[] = {-2h, 2h, -40s, 24h * 90};
  for (const base::Duration step : steps) {
    SCOPED_TRACE(base::FormatDuration(step));
    SimRig rig(testing::BetweenPolls());
    testing::Looping loop(rig.agent, 2s);
    ASSERT_TRUE(rig.clock.WaitForSleepers(2));
    // The reading at the clock's time now has been handled.
    auto handled = [&] {
      return Eventually([&] { return rig.agent.View().Reading.Snapshot.Time == rig.clock.Now(); });
    };
    ASSERT_TRUE(handled());
    rig.sim->SetMains(false);
    rig.clock.Advance(2s);  // the outage's first reading: the warning is 3 s on, the action 5 s
    ASSERT_TRUE(handled());
    ASSERT_EQ(rig.agent.View().Protection.Phase, "on_battery");
    rig.clock.Advance(2s);
    ASSERT_TRUE(handled());
    rig.clock.Advance(1s);
    ASSERT_TRUE(rig.trace.WaitFor("warn on_battery_timeout 2 shutdown"));

    rig.clock.StepWall(step);
    rig.clock.Advance(1s);  // a poll, a second before the end of the countdown
    ASSERT_TRUE(handled());
    EXPECT_FALSE(rig.trace.Has("act shutdown")) << "the action came early";
    rig.clock.Advance(1s);
    ASSERT_TRUE(rig.trace.WaitFor("act shutdown")) << "no action at the end of the countdown";
    loop.Stop();

    EXPECT_THAT(rig.Events({"ups_disconnected", "battery_low"}), IsEmpty());
    EXPECT_GT(rig.agent.View().Reading.Snapshot.Battery.CellVoltage, 2);
  }
}

TEST(Loop, EndsAtOnceWhenTheContextHasEnded) {
  SimRig rig(testing::QuietPolicy());
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  rig.agent.Run(ctx, 2s);  // returns, having waited for the monitor task
  SUCCEED();
}

}  // namespace
}  // namespace orvane::agent
