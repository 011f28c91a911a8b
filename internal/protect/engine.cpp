/*
 * Decides when an outage calls for a notice, a countdown, a power action or its cancellation, and
 * returns these as Effects for the caller to carry out. Readings enter through Observe, which
 * updates the phase (idle, on battery, grace, done) and then runs judge; Tick runs judge alone
 * between readings, and NextAt tells when the next timed step is due. The time is always passed
 * in, never read from a clock. A failed action must be reported through ActFailed, or it is not
 * retried.
 */
#include "internal/protect/engine.h"

#include <algorithm>
#include <chrono>

namespace orvane::protect {

namespace {

// A low battery leaves at most this long, however long the countdown was.
constexpr int64_t kLowBatteryCapSeconds = 10;
// How long the link may stay down in an outage before it counts as a trigger.
constexpr base::Duration kLinkLostAfter = std::chrono::seconds(120);
// An outage that ends sooner passes without a notice.
constexpr base::Duration kNoticeAfter = std::chrono::seconds(10);
constexpr base::Duration kRetryEvery = std::chrono::seconds(15);
// Counts the first attempt as well, so at most nine retries follow it.
constexpr int64_t kMaxTries = 10;

base::Duration Seconds(int64_t s) { return std::chrono::seconds(s); }

// Whole seconds from now to t, fractions dropped.
int64_t SecondsUntil(base::Time now, base::Time t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.Sub(now)).count();
}

Effect Cancel(std::string reason) {
  Effect e;
  e.Kind = kCancel;
  e.Reason = std::move(reason);
  return e;
}

Effect Simple(const char* kind) {
  Effect e;
  e.Kind = kind;
  return e;
}

}  // namespace

bool Engine::armed() const { return policy_.Enabled && policy_.Action != kNone; }

// Two low readings in a row are needed, so a single stray one starts nothing.
bool Engine::lowTriggers() const { return policy_.OnLowBattery && low_seen_ >= 2; }

// A low battery can only bring the end forward. With a grace of 60 s, a low battery at second 30
// ends it at 40; at second 55 the cap would give 65, so 60 stands.
base::Time Engine::actAt() const {
  base::Time end = grace_at_.Add(Seconds(policy_.GraceSeconds));
  if (reason_ == kBatteryLow) {
    base::Time capped = low_at_.Add(Seconds(std::min(policy_.GraceSeconds, kLowBatteryCapSeconds)));
    if (capped.Before(end)) end = capped;
  }
  return end;
}

// A lost link counts only where the on-battery timer is not running, since that timer needs no
// readings and acts by itself. Postponing the timer makes the link matter again.
bool Engine::linkLostPending() const {
  bool timer_applies = policy_.OnBatterySeconds > 0 && hold_ == kHoldNone;
  return lost_at_.has_value() && !lost_held_ && !timer_applies && hold_ != kHoldEverything && armed() &&
         policy_.OnLowBattery;
}

// Dereferences lost_at_, so call it only after linkLostPending() has returned true.
base::Time Engine::linkLostStart() const { return lost_at_->Add(kLinkLostAfter); }

// The order sets the priority: if several triggers have come at once, the low battery is the one
// reported.
std::string Engine::trigger(base::Time now) const {
  if (!armed() || hold_ == kHoldEverything) return "";
  if (lowTriggers()) return kBatteryLow;
  if (hold_ == kHoldNone && policy_.OnBatterySeconds > 0 && now.Sub(outage_at_) >= Seconds(policy_.OnBatterySeconds)) {
    return kOnBatteryTimeout;
  }
  if (linkLostPending() && !now.Before(linkLostStart())) return kLinkLost;
  return "";
}

Effect Engine::warn(base::Time now) const {
  Effect e;
  e.Kind = kWarn;
  e.Reason = reason_;
  e.Seconds = SecondsUntil(now, actAt());
  e.Action = policy_.Action;
  return e;
}

std::optional<Effect> Engine::notice(base::Time now) {
  if (now.Sub(outage_at_) < kNoticeAfter) return std::nullopt;
  if (noticed_ && !(policy_.NoticeRepeatSeconds > 0 && now.Sub(said_at_) >= Seconds(policy_.NoticeRepeatSeconds))) {
    return std::nullopt;
  }
  Effect e;
  e.Kind = kNotice;
  // Must be read before noticed_ is set on the next line, or the first notice would count as a
  // repeat.
  e.Again = noticed_;
  noticed_ = true;
  said_at_ = now;
  if (auto deadline = Deadline()) {
    e.Action = policy_.Action;
    e.Seconds = SecondsUntil(now, *deadline);
  } else if (armed() && policy_.OnLowBattery) {
    e.Action = policy_.Action;  // the action comes when the battery runs low
  } else {
    e.Action = kNone;
  }
  return e;
}

std::vector<Effect> Engine::Observe(const Observation& o) {
  std::vector<Effect> out;
  const base::Time now = o.Now;
  const bool fresh_up = o.LinkUp && !o.Stale;
  bool on_battery = o.OnBattery;
  bool low = o.LowBattery;
  // Without a fresh reading nothing is known about the mains: an outage in
  // progress is taken to go on, and none is started.
  if (!fresh_up) {
    on_battery = phase_ != kIdle;
    low = false;
  }

  if (!on_battery) {
    if (phase_ == kIdle) return out;
    // Only a running countdown is cancelled; after the action the restored mains are reported
    // alone.
    if (phase_ == kGrace) out.push_back(Cancel(""));
    out.push_back(Simple(kMainsRestored));
    phase_ = kIdle;
    return out;
  }

  // Everything remembered per outage is cleared here, so a postponement or a tally of tries cannot
  // leak into the next outage.
  if (phase_ == kIdle) {
    phase_ = kOnBattery;
    outage_at_ = now;
    low_seen_ = 0;
    hold_ = kHoldNone;
    noticed_ = false;
    tries_ = 0;
    retry_at_.reset();
    cut_ = false;
    resumed_ = false;
    lost_at_.reset();
    lost_held_ = false;
    out.push_back(Simple(kOutageStarted));
  }

  if (fresh_up) {
    lost_at_.reset();
  } else if (!o.LinkUp && !lost_at_) {
    // Set once and then kept, so the 120 s run from the first reading without a link.
    lost_at_ = now;
  }

  // A stale reading with the link up neither counts nor resets.
  if (!(o.LinkUp && o.Stale)) low_seen_ = low ? low_seen_ + 1 : 0;

  // The computer came back and the mains are still out, so the triggers apply again. outage_at_ is
  // kept: a timer that has already run out starts a new countdown in this same step.
  if (phase_ == kDone && resumed_ && fresh_up) {
    phase_ = kOnBattery;
    resumed_ = false;
  }

  judge(now, out);
  return out;
}

// The timed part of a step: a trigger that has come, the notice, the end
// of the countdown and the retry of a failed action. Between readings it
// finds the same as the next reading would, only on time.
void Engine::judge(base::Time now, std::vector<Effect>& out) {
  // A countdown the policy or the link no longer allows ends before its
  // time can come.
  if (phase_ == kGrace) {
    if (!armed()) {
      phase_ = kOnBattery;
      out.push_back(Cancel(kProtectionOff));
    } else if (reason_ == kLinkLost && !lost_at_) {
      phase_ = kOnBattery;
      out.push_back(Cancel(kLinkBack));
    }
  }

  if (phase_ == kOnBattery) {
    std::string reason = trigger(now);
    if (!reason.empty()) {
      reason_ = reason;
      phase_ = kGrace;
      grace_at_ = low_at_ = said_at_ = now;
      // The warning stands in for the first notice, so after a postponement only repeats follow.
      noticed_ = true;
      out.push_back(warn(now));
    } else if (auto n = notice(now)) {
      out.push_back(*n);
    }
  } else if (phase_ == kGrace) {
    if (reason_ != kBatteryLow && lowTriggers()) {
      base::Time before = actAt();
      reason_ = kBatteryLow;
      low_at_ = now;
      // Warns again only if the end moved; otherwise the countdown on screen is still right.
      if (actAt().Before(before)) out.push_back(warn(now));
    }
  }

  // Separate from the branches above, so that a grace of 0 s warns and acts in one step.
  if (phase_ == kGrace && !now.Before(actAt())) {
    phase_ = kDone;
    tries_ = 1;
    retry_at_.reset();
    // The cut is ordered before the action, and cut_ keeps it to once per outage, even if a
    // resumed computer acts again.
    if (policy_.CutOutput && !cut_) {
      cut_ = true;
      Effect c;
      c.Kind = kCut;
      c.Reason = reason_;
      c.DelayMinutes = policy_.CutDelayMinutes;
      c.RestoreMinutes = policy_.RestoreMinutes;
      out.push_back(c);
    }
    Effect a;
    a.Kind = kAct;
    a.Reason = reason_;
    a.Action = policy_.Action;
    out.push_back(a);
  } else if (phase_ == kDone && retry_at_ && !now.Before(*retry_at_) && armed()) {
    ++tries_;
    // Cleared so that each reported failure buys one retry; ActFailed has to set it anew.
    retry_at_.reset();
    Effect a;
    a.Kind = kAct;
    a.Reason = reason_;
    a.Action = policy_.Action;
    a.Again = true;
    out.push_back(a);
  }
}

std::vector<Effect> Engine::Tick(base::Time now) {
  std::vector<Effect> out;
  if (phase_ != kIdle) judge(now, out);
  return out;
}

// These conditions must match those in trigger, notice and judge, or a caller that sleeps until
// this time wakes late or for nothing.
std::optional<base::Time> Engine::NextAt() const {
  std::optional<base::Time> at;
  auto take = [&at](base::Time t) {
    if (!at || t.Before(*at)) at = t;
  };
  if (phase_ == kOnBattery) {
    if (armed() && hold_ == kHoldNone && policy_.OnBatterySeconds > 0) {
      take(outage_at_.Add(Seconds(policy_.OnBatterySeconds)));
    }
    if (linkLostPending()) take(linkLostStart());
    if (!noticed_) {
      take(outage_at_.Add(kNoticeAfter));
    } else if (policy_.NoticeRepeatSeconds > 0) {
      take(said_at_.Add(Seconds(policy_.NoticeRepeatSeconds)));
    }
  } else if (phase_ == kGrace) {
    take(actAt());
  } else if (phase_ == kDone && retry_at_ && armed()) {
    take(*retry_at_);
  }
  return at;
}

std::string Engine::Reason() const { return phase_ == kGrace || phase_ == kDone ? reason_ : ""; }

std::string Engine::Postponed() const {
  if (phase_ == kIdle) return "";
  switch (hold_) {
    case kHoldTimerOnly:
      return kHoldTimer;
    case kHoldEverything:
      return kHoldAll;
    default:
      return "";
  }
}

std::optional<base::Time> Engine::Outage() const {
  if (phase_ == kIdle) return std::nullopt;
  return outage_at_;
}

std::optional<base::Time> Engine::Deadline() const {
  if (phase_ == kGrace) return actAt();
  if (phase_ == kOnBattery && armed() && hold_ == kHoldNone && policy_.OnBatterySeconds > 0) {
    // The timer only starts the countdown, so the grace is added: 300 s and 30 s give 330 s.
    return outage_at_.Add(Seconds(policy_.OnBatterySeconds + policy_.GraceSeconds));
  }
  return std::nullopt;
}

std::optional<base::Time> Engine::LinkLostDeadline() const {
  if (phase_ == kOnBattery && linkLostPending()) return linkLostStart().Add(Seconds(policy_.GraceSeconds));
  return std::nullopt;
}

std::vector<Effect> Engine::Postpone() {
  if (phase_ != kGrace) return {};
  // Postponing a low-battery countdown silences all triggers for this outage; any other leaves the
  // low battery able to start a new one.
  hold_ = reason_ == kBatteryLow ? kHoldEverything : kHoldTimerOnly;
  if (reason_ == kLinkLost) lost_held_ = true;
  lost_at_.reset();
  phase_ = kOnBattery;
  return {Cancel(kPostponed)};
}

std::vector<Effect> Engine::CallOff(const Observation& o) {
  // Only a fresh reading with the mains present may call off an action already ordered.
  if (phase_ != kDone || !o.LinkUp || o.Stale || o.OnBattery) return {};
  phase_ = kIdle;
  return {Cancel(""), Simple(kMainsRestored)};
}

bool Engine::ActFailed(base::Time now) {
  if (phase_ != kDone || tries_ >= kMaxTries) return false;
  retry_at_ = now.Add(kRetryEvery);
  return true;
}

void Engine::Resumed() {
  if (phase_ != kDone) return;
  // The phase stays done until Observe gets a fresh reading, as older ones say nothing about the
  // mains after the sleep.
  resumed_ = true;
  retry_at_.reset();
  low_seen_ = 0;
}

}  // namespace orvane::protect
