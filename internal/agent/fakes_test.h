// Test doubles for the agent: recording protective actions (nothing here can
// power this machine off), a recording announcer, a store in a fresh temp
// folder and a fake clock, put together as a Rig.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/agent/agent.h"
#include "internal/agent/settings_test.h"
#include "internal/base/clock.h"
#include "internal/base/format.h"
#include "internal/base/task_test.h"
#include "internal/base/time.h"
#include "internal/monitor/monitor.h"
#include "internal/protect/actions.h"
#include "internal/protect/engine.h"
#include "internal/store/store.h"
#include "internal/transport/sim.h"
#include "internal/transport/transport.h"
#include "tests/peers/os.h"

namespace orvane::agent::testing {

inline base::Time At(const char* rfc3339) {
  auto t = base::ParseRFC3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t ? *t : base::Time();
}

// One list of what happened, in order, shared by every fake of a rig.
class Trace {
 public:
  void Add(std::string line) {
    {
      std::lock_guard l(mu_);
      lines_.push_back(std::move(line));
    }
    cv_.notify_all();
  }
  // A latch on another thread's step: blocks until the line is there (a
  // minute at most, which only a fault waits out).
  bool WaitFor(const std::string& line) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, std::chrono::minutes(1),
                        [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  std::vector<std::string> Lines() const {
    std::lock_guard l(mu_);
    return lines_;
  }
  bool Has(const std::string& line) const {
    for (const auto& l : Lines())
      if (l == line) return true;
    return false;
  }
  void Clear() {
    std::lock_guard l(mu_);
    lines_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// Protective actions that only record. Act can fail a number of times and
// can take (fake) time, as a hibernation does, or see the wall clock set.
class FakeActions final : public protect::Actions {
 public:
  FakeActions(Trace& trace, base::FakeClock& clock) : trace_(trace), clock_(clock) {}

  base::Error Act(const protect::Action& action) override {
    trace_.Add("act " + action);
    if (takes > base::Duration::zero()) clock_.Advance(takes);
    clock_.StepWall(steps);
    if (failures > 0) {
      --failures;
      return base::Error::New("system said no");
    }
    return {};
  }
  base::Error Cancel() override {
    trace_.Add("cancel");
    return {};
  }
  base::Error Notice(int64_t seconds, const protect::Action& action) override {
    trace_.Add(base::Format("notice %d %s", seconds, action));
    return {};
  }
  base::Error Warn(const std::string& reason, int64_t seconds, const protect::Action& action) override {
    trace_.Add(base::Format("warn %s %d %s", reason, seconds, action));
    return {};
  }

  std::atomic<int> failures{0};
  base::Duration takes{};
  base::Duration steps{};  // the wall clock is set by this much during the call

 private:
  Trace& trace_;
  base::FakeClock& clock_;
};

class FakeAnnouncer final : public Announcer {
 public:
  explicit FakeAnnouncer(Trace& trace) : trace_(trace) {}

  void Down(base::Time t, const std::string& action) override {
    std::string line = t.IsZero() ? std::string("down cleared") : "down " + action + " " + t.RFC3339();
    {
      std::lock_guard l(mu_);
      downs_.push_back(line);
    }
    trace_.Add(line);
  }
  void Post(Notice n) override {
    trace_.Add("post " + std::string(KindText(n.Kind)));
    std::lock_guard l(mu_);
    notices_.push_back(std::move(n));
  }

  std::vector<Notice> Notices() const {
    std::lock_guard l(mu_);
    return notices_;
  }
  std::vector<Notice> Of(Kind kind) const {
    std::vector<Notice> out;
    for (auto& n : Notices())
      if (n.Kind == kind) out.push_back(n);
    return out;
  }
  std::vector<std::string> Downs() const {
    std::lock_guard l(mu_);
    return downs_;
  }

 private:
  Trace& trace_;
  mutable std::mutex mu_;
  std::vector<Notice> notices_;
  std::vector<std::string> downs_;
};

// A folder of its own under the system's temp folder, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> n{0};
    path_ = std::filesystem::temp_directory_path() /
            base::Format("orvane-agent-%d-%d", static_cast<int64_t>(peers::os::ProcessId()), static_cast<int64_t>(n++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// How a test reading looks.
struct R {
  monitor::Link link = monitor::Link::OK;
  bool onBattery = false;
  bool low = false;
  bool fault = false;
  bool stale = false;
  std::string error;
  std::string code;
  int64_t charge = 80;
  bool chargeUnknown = false;
  double input = 230;
  double frequency = 50;
  int64_t load = 25;
  bool beeper = true;
};

inline monitor::Reading Make(const R& r, base::Time t) {
  monitor::Reading out;
  out.Link = r.link;
  out.Error = r.error;
  out.Code = r.code;
  out.Stale = r.stale;
  ups::Snapshot& s = out.Snapshot;
  s.Time = t;
  s.State = r.onBattery ? ups::State::OnBattery : ups::State::Online;
  s.Status.InputVoltage = r.onBattery ? 0 : r.input;
  s.Status.OutputVoltage = 230;
  s.Status.LoadPercent = r.load;
  s.Status.Frequency = r.frequency;
  s.Status.BatteryVoltage = 2.2;
  s.Status.Temperature = 30;
  s.Status.Flags.UtilityFail = r.onBattery;
  s.Status.Flags.BatteryLow = r.low;
  s.Status.Flags.UPSFailed = r.fault;
  s.Status.Flags.BeeperOn = r.beeper;
  s.Battery.CellVoltage = 2.2;
  s.Battery.ChargePercent = r.charge;
  s.Battery.ChargeUnknown = r.chargeUnknown;
  return out;
}

// A protection policy that never counts down on its own unless a test says.
inline protect::Policy QuietPolicy() {
  protect::Policy p = protect::DefaultPolicy();
  p.OnBatterySeconds = 0;
  p.OnLowBattery = false;
  p.OutageNotice = false;
  return p;
}

// An agent on a fake clock with recording fakes and a real store.
struct Rig {
  explicit Rig(const protect::Policy& policy = protect::DefaultPolicy(), base::Time start = At("2024-03-10T10:00:00Z"))
      : clock(start),
        host(trace, clock),
        tell(trace),
        store(openStore(folder, clock)),
        options(Options{
            .Monitor = nullptr,
            .Actions = &host,
            .Announcer = &tell,
            .Store = store.get(),
            .Clock = &clock,
            .Log =
                [this](const std::string& line) {
                  std::lock_guard l(logMu);
                  logs.push_back(line);
                },
            .BeforeShutdown = nullptr,
            .Policy = policy,
        }),
        agent(built.emplace(options)) {}

  // Builds the agent again with what it works with edited; only before it
  // has been used, since the new agent starts afresh in the same place.
  void Rebuild(const std::function<void(Options&)>& edit) {
    edit(options);
    built.reset();
    built.emplace(options);
  }

  // Handles a reading stamped with the clock after moving it by step.
  void Read(const R& r, base::Duration step = base::Duration::zero()) {
    clock.Advance(step);
    agent.Handle(Make(r, clock.Now()));
  }

  // "kind detail" of every event, or "kind" alone when the detail is empty.
  std::vector<std::string> Events(const std::vector<std::string>& only = {}) {
    std::vector<std::string> out;
    for (const store::Event& e : store->Events(0).Events) {
      if (!only.empty() && std::find(only.begin(), only.end(), e.Kind) == only.end()) continue;
      out.push_back(e.Detail.empty() ? e.Kind : e.Kind + " " + e.Detail);
    }
    return out;
  }
  std::vector<store::Event> RawEvents() { return store->Events(0).Events; }

  std::vector<std::string> Logs() {
    std::lock_guard l(logMu);
    return logs;
  }
  bool Logged(const std::string& prefix) {
    for (const auto& l : Logs())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

  TempFolder folder;
  base::FakeClock clock;
  Trace trace;
  FakeActions host;
  FakeAnnouncer tell;
  std::unique_ptr<store::Store> store;
  std::mutex logMu;
  std::vector<std::string> logs;
  Options options;
  std::optional<Agent> built;
  Agent& agent;  // the built one

 private:
  static std::unique_ptr<store::Store> openStore(const TempFolder& folder, base::FakeClock& clock) {
    store::Options o;
    o.Clock = &clock;
    o.Zone = &base::UTCZone();
    auto st = store::Store::Open(folder.Path().string(), o);
    EXPECT_TRUE(st) << (st ? "" : st.error().Text());
    return st ? std::move(*st) : nullptr;
  }
};

// The agent's own loop on a task, ended and joined on every way out.
struct Looping : base::testing::Task {
  Looping(Agent& agent, base::Duration poll)
      : Task([&agent, poll](const base::Context& ctx) { agent.Run(ctx, poll); }) {}
};

// A countdown whose steps fall between polls of 2 s: the warning 3 s into
// the outage, the action 2 s after it, carried out by the rig's host.
inline protect::Policy BetweenPolls() {
  protect::Policy p = QuietPolicy();
  p.OnBatterySeconds = 3;
  p.GraceSeconds = 2;
  p.DryRun = false;
  return p;
}

// With the rig's loop running on BetweenPolls: one reading starts the
// outage, then the clock goes to each deadline in turn, with no reading
// after the first, and each step must come there.
inline ::testing::AssertionResult StepsAtTheirDeadlines(Rig& rig) {
  R out;
  out.onBattery = true;
  rig.Read(out);
  rig.clock.Advance(std::chrono::seconds(3));  // past the tick at 2 s, to the end of the delay
  if (!rig.trace.WaitFor("warn on_battery_timeout 2 shutdown")) return ::testing::AssertionFailure() << "no warning";
  rig.clock.Advance(std::chrono::seconds(2));  // past the tick at 4 s, to the end of the countdown
  if (!rig.trace.WaitFor("act shutdown")) return ::testing::AssertionFailure() << "no action";
  return ::testing::AssertionSuccess();
}

// The simulator as the UPS link, with every order (anything but the status,
// rating and information requests) written to the trace as
// "ups order <index> <length>". OnOrder runs before an order goes through
// and may refuse it.
class Recorder final : public transport::Transport {
 public:
  Recorder(std::shared_ptr<transport::Sim> sim, Trace& trace) : sim_(std::move(sim)), trace_(trace) {}

  base::Result<std::string> Query(uint8_t index, int64_t length) override {
    if (index != megatec::kStatusIndex && index != megatec::kRatingIndex && index != megatec::kInfoIndex) {
      trace_.Add(base::Format("ups order %d %d", index, length));
      std::function<base::Error(uint8_t)> hook;
      {
        std::lock_guard l(mu_);
        hook = OnOrder;
      }
      if (hook) {
        if (base::Error err = hook(index)) return base::Fail(err);
      }
    }
    return sim_->Query(index, length);
  }
  base::Error Close() override { return {}; }

  void SetOnOrder(std::function<base::Error(uint8_t)> fn) {
    std::lock_guard l(mu_);
    OnOrder = std::move(fn);
  }

 private:
  std::shared_ptr<transport::Sim> sim_;
  Trace& trace_;
  std::mutex mu_;
  std::function<base::Error(uint8_t)> OnOrder;
};

// A rig whose readings come from the simulator through a real monitor,
// polled by hand.
struct SimRig : Rig {
  explicit SimRig(const protect::Policy& policy = protect::DefaultPolicy()) : Rig(policy) {
    sim = transport::NewSim({}, clock);
    link = std::make_shared<Recorder>(sim, trace);
    mon = std::make_unique<monitor::Monitor>(
        [this]() -> base::Result<std::shared_ptr<transport::Transport>> { return link; }, clock);
    Rebuild([this](Options& o) { o.Monitor = mon.get(); });
  }

  // Moves the clock by step, polls the UPS and hands the reading over.
  void Poll(base::Duration step = base::Duration::zero()) {
    clock.Advance(step);
    agent.Handle(mon->Step());
  }

  std::shared_ptr<transport::Sim> sim;
  std::shared_ptr<Recorder> link;
  std::unique_ptr<monitor::Monitor> mon;
};

// The trace lines that begin with one of the prefixes.
inline std::vector<std::string> Only(const std::vector<std::string>& lines, const std::vector<std::string>& prefixes) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    for (const auto& p : prefixes)
      if (l.rfind(p, 0) == 0) {
        out.push_back(l);
        break;
      }
  return out;
}

// The trace line of the output cut order as the UPS receives it.
inline std::string CutOrder(int64_t delay, int64_t restore) {
  auto rq = restore > 0 ? megatec::ShutdownRestore(delay, restore) : megatec::Shutdown(delay);
  EXPECT_TRUE(rq);
  return rq ? base::Format("ups order %d %d", rq->Index, rq->Length) : "";
}

}  // namespace orvane::agent::testing
