// The dashboard's and the notifier's calls from their own threads while the
// agent handles readings, runs a countdown and its pre-shutdown program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "internal/agent/agent.h"
#include "internal/agent/fakes_test.h"
#include "internal/base/eventually_test.h"

namespace orvane::agent {
namespace {

using namespace std::chrono_literals;
using testing::Make;
using testing::R;
using testing::Rig;

TEST(Concurrency, ViewSubscribeAndNoteWhileReadingsAreHandled) {
  protect::Policy p = testing::QuietPolicy();
  p.OnBatterySeconds = 4;
  p.GraceSeconds = 2;
  p.DryRun = false;
  Rig rig(p);
  std::atomic<int> programs{0};
  rig.agent.Before = [&](base::Duration) {
    ++programs;
    std::this_thread::sleep_for(1ms);  // others get the mutex meanwhile
    return std::string("ok, 0 s");
  };

  std::atomic<bool> stop{false};
  std::atomic<int> views{0}, signals{0};
  std::vector<std::jthread> others;
  // The dashboard's state stream: wait for a change, then read the view.
  for (int i = 0; i < 2; ++i)
    others.emplace_back([&] {
      Subscription sub = rig.agent.Subscribe();
      uint64_t last = 0;
      while (!stop) {
        auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 5ms);
        if (sub.C->Take(ctx)) ++signals;
        AgentView v = rig.agent.View();
        EXPECT_GE(v.Changes, last) << "the counter only grows";
        last = v.Changes;
        ++views;
      }
      sub.Cancel();
    });
  // The notifier's event callback and the update checker.
  others.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      rig.agent.Note("notify_failed", "email: network");
      if (i % 10 == 0) rig.agent.Refresh();
    }
  });
  // Settings changes from the dashboard.
  others.emplace_back([&] {
    while (!stop) {
      rig.agent.SetHistory(30s, 90);
      rig.agent.SetAlerts(alert::Settings{190, 250});
      (void)rig.agent.Changes();
      (void)rig.agent.Postpone();
      (void)rig.agent.SetBeeper(false);
      std::this_thread::sleep_for(100us);
    }
  });

  // Outages with their countdowns, one after another.
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 3; ++i) {
      rig.clock.Advance(1s);
      rig.agent.Handle(Make(R{}, rig.clock.Now()));
    }
    R out;
    out.onBattery = true;
    for (int i = 0; i < 8; ++i) {
      rig.clock.Advance(1s);
      rig.agent.Handle(Make(out, rig.clock.Now()));
    }
    rig.clock.Advance(20s);
    rig.agent.CheckSilence(2s);
  }
  stop = true;
  others.clear();

  EXPECT_GT(views.load(), 0);
  EXPECT_GT(signals.load(), 0);
  EXPECT_GE(rig.agent.Changes(), 20u * 11);
  EXPECT_FALSE(rig.Events({"outage_started"}).empty());
  (void)programs.load();
}

// The dashboard's side held: every stream parked, as behind a client that
// reads nothing, after taking one change signal or none, and readers of the
// state without pause. The loop alone still warns and acts at each deadline,
// with no reading after the outage's first.
TEST(Concurrency, AHeldDashboardHoldsUpNoProtectiveStep) {
  Rig rig(testing::BetweenPolls());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto [held, end_held] = base::WithCancel(base::Context::Background());
  std::atomic<int> subscribed{0}, parked{0};
  std::atomic<bool> stop{false};
  std::vector<std::jthread> dashboard;
  for (int i = 0; i < 24; ++i)
    dashboard.emplace_back([&, i, held = held] {
      Subscription sub = rig.agent.Subscribe();
      ++subscribed;
      // The even ones take the outage's signal first.
      if (i % 2 == 0) (void)sub.C->Take(held);
      ++parked;
      released.wait();
      sub.Cancel();
    });
  for (int i = 0; i < 2; ++i)
    dashboard.emplace_back([&] {
      while (!stop) {
        (void)rig.agent.View();
        (void)rig.agent.Changes();
      }
    });
  struct Release {
    std::promise<void>& p;
    std::atomic<bool>& stop;
    base::CancelFunc& end_held;
    ~Release() {
      stop = true;
      end_held();
      p.set_value();
    }
  } guard{release, stop, end_held};  // before the threads are joined, on every way out

  testing::Looping loop(rig.agent, 2s);
  ASSERT_TRUE(rig.clock.WaitForSleepers(1));
  ASSERT_TRUE(base::testing::Eventually([&] { return subscribed.load() == 24 && parked.load() == 12; }));
  ASSERT_TRUE(testing::StepsAtTheirDeadlines(rig));
  ASSERT_TRUE(base::testing::Eventually([&] { return parked.load() == 24; }));
  loop.Stop();
  EXPECT_EQ(rig.agent.View().Protection.Phase, "done");
}

// A dashboard request parked in the middle of a long history read: the
// agent still logs its readings and the engine counts the outage down.
TEST(Concurrency, ParkedHistoryReaderHoldsUpNoReading) {
  protect::Policy p = testing::QuietPolicy();
  p.OnBatterySeconds = 30;
  p.GraceSeconds = 60;
  Rig rig(p);
  const base::Time start = rig.clock.Now().Add(-72h);
  std::promise<void> parked, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> armed{false};
  store::Options o;
  o.Clock = &rig.clock;
  o.Zone = &base::UTCZone();
  o.DayRead = [&](std::string_view day) {
    if (day == start.Add(24h).Format("2006-01-02") && armed.exchange(false)) {
      parked.set_value();
      released.wait();
    }
  };
  auto opened = store::Store::Open(rig.folder.Path().string(), o);
  ASSERT_TRUE(opened);
  store::Store& st = **opened;
  for (int i = 0; i < 3 * 1440; ++i) {
    ups::Snapshot s;
    s.Time = start.Add(std::chrono::minutes(i));
    s.State = "online";
    ASSERT_FALSE(st.AppendSample(s));
  }
  rig.agent.Store = &st;

  armed = true;
  std::future<void> slow = std::async(std::launch::async, [&] {
    st.EachSample(start, rig.clock.Now(), [](const store::Sample&) { return true; });
  });
  std::future<void> loop;
  struct Release {
    std::promise<void>& p;
    ~Release() { p.set_value(); }
  } guard{release};  // before the futures wait, on every way out
  ASSERT_EQ(parked.get_future().wait_for(60s), std::future_status::ready);
  R out;
  out.onBattery = true;
  loop = std::async(std::launch::async, [&] {
    rig.Read(R{});
    rig.Read(out, 2s);
    rig.Read(out, 30s);
  });
  ASSERT_EQ(loop.wait_for(60s), std::future_status::ready) << "the agent waited for a history reader";
  EXPECT_EQ(rig.agent.View().Protection.Phase, "grace");
  rig.agent.Store = rig.store.get();
}

}  // namespace
}  // namespace orvane::agent
