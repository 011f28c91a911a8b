// Controls that act on request rather than on the UPS's own state: battery
// tests, planned shutdowns, the schedule run and the update hold, each kept
// by its part (test_run.h, plan.h, schedule_run.h, update_hold.h); here
// they are checked against each other and sent. The reading pipeline calls
// the steps below, with the agent's mutex held.
#include <chrono>
#include <functional>

#include "internal/agent/agent.h"
#include "internal/base/format.h"
#include "internal/megatec/bounds.h"
#include "internal/base/time_layouts.h"
#include "internal/ups/client.h"

namespace orvane::agent {

namespace {

constexpr base::Duration kScheduleSoon = std::chrono::seconds(600);

using Order = std::function<base::Error(ups::Client&)>;

// The order and the event detail of a battery test.
struct TestOrder {
  Order send;
  std::string detail;
};

base::Result<TestOrder> testOrder(std::string_view kind, int64_t minutes) {
  if (kind != "quick" && kind != "minutes" && kind != "deep") return base::Fail(ErrBadTest);
  if (kind == "minutes" && !megatec::bounds::kTestMinutes.Allows(minutes)) return base::Fail(ErrBadTest);
  if (!schedule::Verified(kind, minutes)) return base::Fail(ErrUnverifiedTest);
  if (kind == "quick") return TestOrder{[](ups::Client& c) { return c.Test10s(); }, "quick"};
  return TestOrder{[minutes](ups::Client& c) { return c.TestMinutes(minutes); }, base::Format("minutes %d", minutes)};
}

}  // namespace

bool Agent::linkUp() const { return seen_ && reading_.Link == monitor::Link::OK; }

// ---- Battery tests.

base::Error Agent::testRefused(base::Time now) {
  expireUpdate(now);
  const megatec::Flags& f = reading_.Snapshot.Status.Flags;
  if (hold_.Held()) return ErrUpdating;
  if (dryRun()) return ErrDryRun;
  if (!linkUp()) return monitor::ErrNotConnected;
  if (f.UtilityFail || f.BatteryLow) return ErrOnBattery;
  if (test_.Running() || f.TestInProgress) return ErrTestRunning;
  if (plan_.Waiting() || outage_.Leaving() || f.ShutdownActive || engine_.Phase() == protect::kGrace)
    return ErrShutdownPlanned;
  return {};
}

base::Error Agent::StartTest(std::string_view kind, int64_t minutes) {
  auto order = testOrder(kind, minutes);
  if (!order) return order.error();

  base::MutexLock l(mu_);
  const base::Time now = clock().Now();
  if (base::Error err = testRefused(now)) return err;
  const uint64_t gen = test_.Begin(kind, now, reading_.Snapshot.CellNow());

  base::Error err;
  {
    // Readings go on meanwhile; the monitor's device mutex orders this with
    // the polls.
    base::MutexUnlock unlocked(mu_);
    err = monitor_ ? monitor_->Do(order->send) : monitor::ErrNotConnected;
  }
  // The record may have ended, or been replaced, while the order was out.
  const bool ours = test_.Is(gen);
  if (err) {
    test_.Forget(gen);
    return err;
  }
  // Written only for a record that still runs, so that the log never shows
  // a test's end before its start.
  if (ours) event(now, "battery_test_started", order->detail);
  notify();
  return {};
}

base::Error Agent::CancelTest() {
  base::MutexLock l(mu_);
  if (dryRun()) return ErrDryRun;
  if (!linkUp()) return monitor::ErrNotConnected;
  if (!test_.Running() && !reading_.Snapshot.Status.Flags.TestInProgress) return ErrNoTest;
  const uint64_t gen = test_.Current();

  base::Error err;
  {
    base::MutexUnlock unlocked(mu_);
    err = monitor_ ? monitor_->Do([](ups::Client& c) { return c.CancelTest(); }) : monitor::ErrNotConnected;
  }
  if (err) return err;
  // Only the record the cancel was meant for; following the readings
  // writes its end.
  test_.Stopped(gen);
  return {};
}

base::Error Agent::scheduledTest(base::Time now, std::string_view kind, int64_t minutes) {
  auto order = testOrder(kind, minutes);
  if (!order) return order.error();
  if (base::Error err = testRefused(now)) return err;
  // Sent with the agent's mutex held, from the reading pipeline.
  if (base::Error err = monitor_ ? monitor_->Do(order->send) : monitor::ErrNotConnected) return err;
  test_.Begin(kind, now, reading_.Snapshot.CellNow());
  event(now, "battery_test_started", order->detail + ", schedule");
  return {};
}

// ---- Planned shutdowns.

base::Error Agent::PlanShutdown(std::string_view reason, int64_t restore) {
  base::MutexLock l(mu_);
  const base::Error err = planShutdown(clock().Now(), reason, restore);
  notify();
  return err;
}

base::Error Agent::planShutdown(base::Time now, std::string_view reason, int64_t restore) {
  expireUpdate(now);
  const bool up = linkUp();
  const megatec::Flags& f = reading_.Snapshot.Status.Flags;
  const protect::Phase& phase = engine_.Phase();
  // 0: no restore time.
  if (restore != 0 && !megatec::bounds::kRestoreMinutes.Allows(restore)) {
    return base::Errorf("agent: restore time %d out of range", restore);
  }
  if (hold_.Held()) return ErrUpdating;
  if (plan_.Waiting() || outage_.Leaving() || phase == protect::kGrace || phase == protect::kDone)
    return ErrShutdownPlanned;
  if (up && (f.UtilityFail || f.BatteryLow)) return ErrOnBattery;
  if (test_.Running() || (up && f.TestInProgress)) return ErrTestRunning;
  // A plan without a restore time needs no UPS.
  if (restore > 0 && !up) return monitor::ErrNotConnected;

  // Protection may be switched off or set to "none": a plan always acts.
  const protect::Policy& p = engine_.Policy();
  const protect::Action action = p.Action == protect::kNone ? protect::Action(protect::kShutdown) : p.Action;
  plan_.Set(Plan{
      .reason = std::string(reason),
      .action = action,
      .at = now.Add(std::chrono::seconds(p.GraceSeconds)),
      .restore = restore,
  });
  event(now, "shutdown_warning", base::Format("%s in %d s (%s)", action, p.GraceSeconds, reason));
  Notice n;
  n.Kind = Kind::Countdown;
  n.Reason = std::string(reason);
  n.Seconds = p.GraceSeconds;
  n.Action = action;
  n.CutDelay = restore > 0 ? p.CutDelayMinutes : 0;
  tell(now, std::move(n));
  if (base::Error err = actions().Warn(std::string(reason), p.GraceSeconds, action))
    base::Logf(log_, "protect: warning about the planned shutdown failed: %v", err);
  return {};
}

// Carries out a planned shutdown whose countdown has run out; returns the
// time after it (later than now when the pre-shutdown program ran).
base::Time Agent::runPlan(base::Time now, const Plan& p) {
  now = before(now, p.reason).first;
  // Without a restore time the UPS output stays on, whatever the policy says.
  if (p.restore > 0) {
    protect::Effect cut;
    cut.Kind = protect::kCut;
    cut.Reason = p.reason;
    cut.DelayMinutes = engine_.Policy().CutDelayMinutes;
    cut.RestoreMinutes = p.restore;
    apply(now, cut);
  }
  protect::Effect act;
  act.Kind = protect::kAct;
  act.Reason = p.reason;
  act.Action = p.action;
  apply(now, act);
  return now;
}

// ---- The schedule run.

// Runs the schedule's steps due since the last run; what the schedule no
// longer gives is not made up for.
void Agent::runSchedule(base::Time now) {
  const base::Zone& zone = base::Local();
  for (const schedule::Event& step : schedule_.Due(now, zone)) {
    base::Error err;
    if (step.Action == "off") {
      // The moment the UPS output would go off.
      const protect::Policy& p = engine_.Policy();
      const base::Time from =
          now.Add(std::chrono::seconds(p.GraceSeconds)).Add(std::chrono::minutes(p.CutDelayMinutes));
      int64_t restore = 0;
      if (auto on = schedule_.Schedule().Restore(step, from, zone)) restore = schedule::Minutes(on->Sub(from));
      err = planShutdown(now, protect::kSchedule, restore);
    } else if (step.Action == "test") {
      err = scheduledTest(now, step.Test, step.Minutes);
    } else {
      continue;
    }
    if (!err) continue;
    event(now, "schedule_skipped", base::Format("%s: %s", step.Action, Refusal(err)));
    base::Logf(log_, "schedule: %s at %s was skipped: %v", step.Action, step.At.In(zone).Format(base::layout::Clock), err);
  }
}

// ---- The update hold.

base::Error Agent::updateRefused(base::Time now) {
  expireUpdate(now);
  const bool up = linkUp();
  const megatec::Flags& f = reading_.Snapshot.Status.Flags;
  const protect::Phase& phase = engine_.Phase();
  if (hold_.Held()) return ErrUpdating;
  if (plan_.Waiting() || outage_.Leaving() || phase == protect::kGrace || phase == protect::kDone ||
      (up && f.ShutdownActive))
    return ErrShutdownPlanned;
  if (phase == protect::kOnBattery || (up && (f.UtilityFail || f.BatteryLow))) return ErrOnBattery;
  if (test_.Running() || (up && f.TestInProgress)) return ErrTestRunning;
  if (auto next = schedule_.Schedule().Next(now, base::Local()); next && next->At.Sub(now) <= kScheduleSoon)
    return ErrScheduleSoon;
  return {};
}

base::Error Agent::UpdateRefused() {
  base::MutexLock l(mu_);
  return updateRefused(clock().Now());
}

base::Error Agent::UpdateStarts(std::string_view version) {
  base::MutexLock l(mu_);
  const base::Time now = clock().Now();
  if (base::Error err = updateRefused(now)) return err;
  hold_.Begin(now, version);
  publishHold();
  event(now, "update_started", version);
  return {};
}

void Agent::UpdateLaunchFailed() {
  base::MutexLock l(mu_);
  hold_.End();
  publishHold();
}

// Ends an update hold whose time is up; true when it did. An agent that
// still runs then takes the update as failed.
bool Agent::expireUpdate(base::Time now) {
  const std::optional<std::string> detail = hold_.Expire(now);
  if (!detail) return false;
  event(now, "update_failed", *detail);
  publishHold();
  return true;
}

}  // namespace orvane::agent
