// The agent's hands: the engine's effects become events, notices, desktop
// messages, the pre-shutdown program, the UPS output cut and the action.
#include <chrono>

#include "internal/agent/agent.h"
#include "internal/agent/inner.h"
#include "internal/base/format.h"
#include "internal/ups/client.h"

namespace orvane::agent {

// Returned by SetBeeper to a request that comes less than five seconds after the previous order
// was stamped in beeperAt_.
const base::Error ErrBeeperPending = base::Error::New("agent: the previous beeper change has not shown up yet");

namespace {

using inner::linkOK;

constexpr base::Duration kAway = std::chrono::seconds(60);  // an action call this long was a hibernation
constexpr base::Duration kBeeperPending = std::chrono::seconds(5);
constexpr base::Duration kLowBatteryHook = std::chrono::seconds(10);
// This and kMaxTries only fill the event text in actFailed; whether another try follows is the
// answer of engine_.ActFailed.
constexpr int64_t kRetrySeconds = 15;
constexpr int64_t kMaxTries = 10;

// The effects that carryOut holds back until the pre-shutdown program has run.
bool isCutOrAct(const protect::Effect& e) { return e.Kind == protect::kCut || e.Kind == protect::kAct; }

}  // namespace

// A missing host gets the dry-run actions too, so callers need no null check.
protect::Actions& Agent::actions() {
  if (dryRun() || !host_) return dry_;
  return *host_;
}

// Needs mu_ held, because before() gives it up while the program runs. Effects ahead of the first
// cut or action are applied at now, the rest at the time after the program. That later time is
// returned for the caller to go on with.
base::Time Agent::carryOut(base::Time now, const std::vector<protect::Effect>& effects) {
  size_t i = 0;
  for (; i < effects.size() && !isCutOrAct(effects[i]); ++i) apply(now, effects[i]);

  base::Time at = now;
  bool ran = false;
  for (size_t j = i; j < effects.size(); ++j) {
    const protect::Effect& e = effects[j];
    if (e.Kind != protect::kAct) continue;
    // A retry carries Again and skips the program, so it runs once per shutdown and not once per
    // try.
    if (e.Action != protect::kNone && !e.Again) std::tie(at, ran) = before(now, e.Reason);
    break;
  }

  // The mutex was free during the program, so the reading may be newer than the one that led here.
  // A lost or stale reading proves nothing about the mains, and the shutdown goes on. With power
  // back, the pending cut and action are dropped and the engine's call-off effects take their
  // place.
  if (ran) {
    const monitor::Reading cur = current();
    if (linkOK(cur) && !cur.Stale && !cur.Snapshot.Status.Flags.UtilityFail) {
      // Power came back while the program ran.
      for (const protect::Effect& e : engine_.CallOff(observation(cur, at))) apply(at, e);
      return at;
    }
  }
  for (; i < effects.size(); ++i) apply(at, effects[i]);
  return at;
}

// The flag is true only if the program reported an outcome. An empty outcome counts as not run: no
// event, no power check, and the time stays at now.
std::pair<base::Time, bool> Agent::before(base::Time now, const std::string& reason) {
  if (!before_ || dryRun()) return {now, false};
  outage_.Leave(reason);
  notify();

  const base::Duration limit = reason == protect::kBatteryLow ? kLowBatteryHook : base::Duration::zero();
  const base::Time started = clock().Now();
  std::string outcome;
  {
    // Cleared however the call ends, after the mutex is back.
    struct Stay {
      Outage& outage;
      ~Stay() { outage.Stay(); }
    } stay{outage_};
    // Declared after stay and so destroyed before it: the mutex is locked again before
    // outage_.Stay() touches shared state, even if before_ throws.
    base::MutexUnlock unlocked(mu_);
    outcome = before_(limit);
  }
  if (outcome.empty()) return {now, false};
  // Stamped with the start of the program, while the returned time is its end.
  event(started, "hook_ran", outcome);
  return {clock().Now(), true};
}

// A failed desktop call is only logged, so the effects after it are still applied.
void Agent::apply(base::Time t, const protect::Effect& e) {
  auto failed = [&](const base::Error& err) {
    if (err) base::Logf(log_, "protect: %s failed: %v", e.Kind, err);
  };

  if (e.Kind == protect::kOutageStarted) {
    outage_.Start(t);
    event(t, "outage_started", "");
  } else if (e.Kind == protect::kNotice) {
    outage_.Told();
    // Repeats go to the desktop only; the recipients behind tell() hear of an outage once.
    if (!e.Again) {
      Notice n;
      n.Kind = Kind::Outage;
      n.Seconds = e.Seconds;
      n.Action = e.Action;
      tell(t, std::move(n));
    }
    if (engine_.Policy().OutageNotice) failed(actions().Notice(e.Seconds, e.Action));
  } else if (e.Kind == protect::kWarn) {
    plan_.Drop();  // the protection countdown replaces a planned shutdown
    event(t, "shutdown_warning", base::Format("%s in %d s (%s)", e.Action, e.Seconds, e.Reason));
    outage_.Told();
    const protect::Policy& p = engine_.Policy();
    Notice n;
    n.Kind = Kind::Countdown;
    n.Seconds = e.Seconds;
    n.Action = e.Action;
    n.Reason = e.Reason;
    // Zero tells the recipients that no output cut will follow.
    n.CutDelay = p.CutOutput ? p.CutDelayMinutes : 0;
    tell(t, std::move(n));
    failed(actions().Warn(e.Reason, e.Seconds, e.Action));
  } else if (e.Kind == protect::kCancel) {
    event(t, "shutdown_cancelled", e.Reason);
    // An empty reason means that power came back: the desktop countdown is withdrawn, and the
    // notice is left to the mains_restored effect. Any other reason sends a Held notice and leaves
    // the desktop alone.
    if (e.Reason.empty()) {
      outage_.CalledOff();
      failed(actions().Cancel());
    } else {
      Notice n;
      n.Kind = Kind::Held;
      n.Reason = e.Reason;
      tell(t, std::move(n));
    }
  } else if (e.Kind == protect::kMainsRestored) {
    event(t, "mains_restored", "");
    if (std::optional<Notice> n = outage_.Restored(t)) tell(t, std::move(*n));
  } else if (e.Kind == protect::kCut) {
    cutOutput(t, e);
  } else if (e.Kind == protect::kAct) {
    act(t, e);
  }
}

void Agent::act(base::Time t, const protect::Effect& e) {
  const bool dry = dryRun();
  event(t, "action_" + e.Action, dry ? e.Reason + " (dry-run)" : e.Reason);
  // Marked before the call, since the computer may go down during it. A zero time with an empty
  // action clears the mark again.
  if (!dry && tell_) tell_->Down(t, e.Action);
  const base::Error err = actions().Act(e.Action);
  const base::Time after = clock().Now();
  if (err) {
    base::Logf(log_, "protect: %s failed: %v", e.Kind, err);
    if (!dry && tell_) tell_->Down(base::Time(), "");
    actFailed(after, err, e);
    return;
  }
  // The call took this long on the wall clock: the computer was away
  // (hibernated) and is back. The wall clock tells it where the monotonic
  // clock stops while the computer is away (Linux); the monotonic clock
  // tells it where that counts on (Windows) even if the wall clock was set
  // back meanwhile.
  if (dry || (after.Wall().Sub(t.Wall()) < kAway && after.Sub(t) < kAway)) return;
  // Reached when either clock moved by 60 s or more. One hour on the wall clock with no elapsed
  // time counts as away; one second elapsed with the wall clock set back two hours does not.
  if (tell_) tell_->Down(base::Time(), "");
  Notice n;
  n.Kind = Kind::Back;
  n.Action = e.Action;
  n.Since = t;
  tell(after, std::move(n));
  engine_.Resumed();
}

void Agent::actFailed(base::Time t, const base::Error& err, const protect::Effect& e) {
  std::string detail = base::Format("%s: %v", e.Action, err);
  // Asked on every failure, as the engine decides here whether to try again. A first failure
  // without a retry gets neither suffix.
  if (engine_.ActFailed(t))
    detail += base::Format(", again in %d s", kRetrySeconds);
  else if (e.Again)
    detail += base::Format(", given up after %d tries", kMaxTries);
  event(t, "shutdown_failed", detail);
  if (e.Again) return;
  Notice n;
  n.Kind = Kind::ActionFailed;
  n.Action = e.Action;
  tell(t, std::move(n));
  if (outage_.CutDelay() > 0) {
    // The UPS will cut the power anyway: the users must shut down by hand.
    if (base::Error w = actions().Warn("ups_output_cut", outage_.CutDelay() * 60, e.Action))
      base::Logf(log_, "protect: warning about the output cut failed: %v", w);
  }
}

void Agent::cutOutput(base::Time t, const protect::Effect& cut) {
  const monitor::Reading cur = current();
  // Silence is checked apart from the link, because the last reading can still show the link up
  // when no new ones arrive.
  if (link_.Silent() || !linkOK(cur)) {
    event(t, "ups_output_cut_skipped", "link_lost");
    return;
  }
  if (cur.Snapshot.Status.Flags.BatteryLow) {
    event(t, "ups_output_cut_skipped", "battery_low");
    return;
  }
  const int64_t delay = cut.DelayMinutes;
  const int64_t restore = cut.RestoreMinutes;
  const std::string detail = base::Format("off in %d min, on again after %d min", delay, restore);
  if (dryRun()) {
    event(t, "ups_output_cut", detail + " (dry-run)");
    base::Logf(log_, "dry-run: would order the UPS to cut its output in %d min and restore it %d min later", delay,
               restore);
    return;
  }
  // Written before the order is sent, so a failed order leaves this event and the failure event.
  event(t, "ups_output_cut", detail);
  // Sent with the agent's mutex held; the monitor's device mutex orders it
  // with the polls.
  const base::Error err =
      monitor_ ? monitor_->Do([&](ups::Client& c) { return c.CutOutput(delay, restore); }) : monitor::ErrNotConnected;
  if (err) {
    event(t, "ups_output_cut_failed", err.Text());
    return;
  }
  // Noted only once the UPS took the order, so actFailed does not warn of a cut that is not
  // coming.
  outage_.CutOrdered(delay);
}

// Holds both the engine's countdown and a planned shutdown; true if there was either.
bool Agent::Postpone() {
  base::MutexLock l(mu_);
  const std::vector<protect::Effect> effects = engine_.Postpone();
  const base::Time now = clock().Now();
  for (const protect::Effect& e : effects) apply(now, e);
  const bool held = !effects.empty();
  const bool dropped = plan_.Drop();
  if (dropped) {
    event(now, "shutdown_cancelled", protect::kPostponed);
    Notice n;
    n.Kind = Kind::Held;
    n.Reason = protect::kPostponed;
    tell(now, std::move(n));
  }
  notify();
  return held || dropped;
}

base::Error Agent::SetBeeper(bool on) {
  base::MutexLock l(mu_);
  if (!seen_ || !linkOK(reading_)) return monitor::ErrNotConnected;
  const base::Time now = clock().Now();
  // Checked before the wanted state: just after an order to switch off, the reading may still say
  // on, and a request for on would wrongly pass as already done.
  if (!beeperAt_.IsZero() && now.Sub(beeperAt_) < kBeeperPending) return ErrBeeperPending;
  if (reading_.Snapshot.Status.Flags.BeeperOn == on) return {};
  const base::Time earlier = beeperAt_;
  // Claimed before the mutex is released, so a second request during the order is refused instead
  // of toggling the beeper back.
  beeperAt_ = now;
  l.Unlock();
  const base::Error err =
      monitor_ ? monitor_->Do([](ups::Client& c) { return c.ToggleBeeper(); }) : monitor::ErrNotConnected;
  if (err) {
    l.Lock();
    // Put back only if the stamp is still this call's own; a later request may have set a new one
    // meanwhile.
    if (beeperAt_ == now) beeperAt_ = earlier;
    return err;
  }
  return {};
}

}  // namespace orvane::agent
