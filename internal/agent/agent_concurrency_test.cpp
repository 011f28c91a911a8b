// The dashboard's and the notifier's calls from their own threads while the
// agent handles readings, runs a countdown and its pre-shutdown program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/agent/agent.h"
#include "internal/agent/fakes_test.h"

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

}  // namespace
}  // namespace orvane::agent
