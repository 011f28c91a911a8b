// The dashboard's and the notifier's calls from their own threads while the
// agent handles readings, runs a countdown and its pre-shutdown program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <tuple>
#include <vector>

#include "internal/agent/agent.h"
#include "internal/agent/fakes_test.h"
#include "internal/base/eventually_test.h"
#include "internal/base/latch_test.h"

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
  rig.Rebuild([&](Options& o) {
    o.BeforeShutdown = [&](base::Duration) {
      ++programs;
      std::this_thread::sleep_for(1ms);  // others get the mutex meanwhile
      return std::string("ok, 0 s");
    };
  });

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
        if (sub.Mailbox().Take(ctx)) ++signals;
        AgentView v = rig.agent.View();
        EXPECT_GE(v.Changes, last) << "the counter only grows";
        last = v.Changes;
        ++views;
      }
      sub.Unsubscribe();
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
      testing::Change(rig.agent, [&](Settings& set) {
        set.HistoryEvery = 30s;
        set.Retention = 90;
        set.Alerts = alert::Settings{190, 250};
      });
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
// Two whole sets of settings, each part different, handed over in turn
// while readings are handled: whoever looks (a view, or the settings in
// force) finds one set or the other, never parts of both.
TEST(Concurrency, SettingsChangeAsOneSet) {
  Settings a;
  a.Policy = testing::QuietPolicy();
  a.Policy.GraceSeconds = 30;
  a.HistoryEvery = 30s;
  a.Retention = 90;
  a.Alerts = {190, 250};
  a.DeclaredBank = 24;
  a.Reports = {.Daily = true, .Monthly = false, .Hour = 8};
  a.Reminders.Dealer.Name = "A";
  Settings b = a;
  b.Policy.GraceSeconds = 60;
  b.HistoryEvery = 60s;
  b.Retention = 30;
  b.Alerts = {200, 240};
  b.DeclaredBank = 36;
  b.Schedule.Week.Enabled = true;
  b.Reports = {.Daily = false, .Monthly = true, .Hour = 9};
  b.Reminders.Dealer.Name = "B";
  Rig rig(a.Policy);
  rig.agent.Apply(a);

  std::atomic<bool> stop{false};
  std::atomic<int> looks{0};
  std::vector<std::jthread> others;
  others.emplace_back([&] {
    for (int i = 0; !stop; ++i) rig.agent.Apply(i % 2 ? a : b);
  });
  for (int t = 0; t < 2; ++t) {
    others.emplace_back([&] {
      while (!stop) {
        const Settings got = rig.agent.Applied();
        EXPECT_TRUE(got == a || got == b) << "a mix of two hand-overs";
        const int64_t grace = rig.agent.View().Protection.Policy.GraceSeconds;
        EXPECT_TRUE(grace == 30 || grace == 60) << grace;
        ++looks;
      }
    });
  }
  R out;
  out.onBattery = true;
  for (int i = 0; i < 200 || looks.load() < 100; ++i) {
    rig.clock.Advance(1s);
    rig.agent.Handle(Make(i % 20 < 10 ? R{} : out, rig.clock.Now()));
  }
  stop = true;
  others.clear();
}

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
      if (i % 2 == 0) (void)sub.Mailbox().Take(held);
      ++parked;
      released.wait();
      sub.Unsubscribe();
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
    s.State = ups::State::Online;
    ASSERT_FALSE(st.AppendSample(s));
  }
  rig.Rebuild([&](Options& o) { o.Store = &st; });

  armed = true;
  std::future<void> slow = std::async(
      std::launch::async, [&] { st.EachSample(start, rig.clock.Now(), [](const store::Sample&) { return true; }); });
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
}

// ---- A slow disk or notifier under a reading.

using base::testing::Gate;

// The rig's announcer behind a gate.
class GatedAnnouncer final : public Announcer {
 public:
  GatedAnnouncer(Gate& gate, Announcer& next) : gate_(gate), next_(next) {}
  void Down(base::Time t, const std::string& action) override { next_.Down(t, action); }
  void Post(Notice n) override {
    gate_.Pass();
    next_.Post(std::move(n));
  }

 private:
  Gate& gate_;
  Announcer& next_;
};

// While the agent's mutex is held across an append to one of its files or a
// notice to the notifier, the dashboard's reads (which its I/O thread makes
// for every state answer) still answer, with the view as it was before the
// reading; once the write goes through, the reading is in the view.
TEST(Concurrency, AHeldWriteHoldsUpNoView) {
  R fault;
  fault.fault = true;
  struct Case {
    const char* name;
    const char* file;  // the appends held; empty: the notices are
    R reading;         // handled after a first R{} and a first of this
    base::Duration step;
  } cases[] = {
      {"event log", "events.jsonl", fault, 1s},
      {"history", ".csv", R{}, 30s},
      {"notice", "", fault, 1s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gate gate;
    Rig rig(testing::QuietPolicy());
    const std::string file = c.file;
    store::Options o;
    o.Clock = &rig.clock;
    o.Zone = &base::UTCZone();
    o.Appending = [&](std::string_view path) {
      if (!file.empty() && path.ends_with(file)) gate.Pass();
    };
    auto opened = store::Store::Open(rig.folder.Path().string(), o);
    ASSERT_TRUE(opened);
    rig.Rebuild([&](Options& o) { o.Store = opened->get(); });
    GatedAnnouncer tell(gate, rig.tell);
    if (file.empty()) rig.Rebuild([&](Options& o) { o.Announcer = &tell; });

    rig.Read(R{});
    if (file.empty()) rig.Read(c.reading, c.step);  // the fault's first sighting: its event
    const AgentView before = rig.agent.View();
    gate.Arm();
    std::jthread reading([&] { rig.Read(c.reading, c.step); });
    base::testing::OpenAtExit opener(gate);  // declared after the reading: opened before it is joined
    ASSERT_TRUE(gate.WaitHeld());

    auto asked = std::async(std::launch::async, [&] {
      AgentView v = rig.agent.View();
      return std::tuple{v.Changes, v.Reading.Snapshot.Time, rig.agent.Changes(), rig.agent.Updating()};
    });
    // Answered (or not) while the write is held; let go before the answer
    // is waited for again, or a fault would hang the test.
    const bool answered = asked.wait_for(20s) == std::future_status::ready;
    gate.Open();
    ASSERT_TRUE(answered) << "the view waited for the held write";
    auto [changes, time, counter, updating] = asked.get();
    EXPECT_EQ(changes, before.Changes);
    EXPECT_EQ(time, before.Reading.Snapshot.Time) << "the view shows the reading only once it is handled";
    EXPECT_EQ(counter, before.Changes);
    EXPECT_FALSE(updating);
    reading.join();
    const AgentView after = rig.agent.View();
    EXPECT_EQ(after.Changes, before.Changes + 1);
    EXPECT_EQ(after.Reading.Snapshot.Time, rig.clock.Now());
    EXPECT_EQ(rig.agent.Changes(), after.Changes);
    if (file.empty()) {
      EXPECT_EQ(rig.tell.Of(Kind::Fault).size(), 1u);
    }
    if (file == "events.jsonl") {
      EXPECT_EQ(rig.Events({"ups_fault"}), std::vector<std::string>{"ups_fault"});
    }
  }
}

}  // namespace
}  // namespace orvane::agent
