// The protection engine: the state machine that decides, reading by reading,
// whether this computer must go down during an outage. It performs no I/O,
// reads no clock and has no lock: the agent calls it with its own mutex held
// and hands it every time it uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/time.h"
#include "internal/protect/policy.h"

namespace orvane::protect {

// One instruction for the agent.
using EffectKind = std::string;
inline constexpr char kOutageStarted[] = "outage_started";
inline constexpr char kMainsRestored[] = "mains_restored";
inline constexpr char kCancel[] = "cancel";
inline constexpr char kNotice[] = "notice";
inline constexpr char kWarn[] = "warn";
inline constexpr char kCut[] = "cut";
inline constexpr char kAct[] = "act";

// The fields a kind does not use stay zero.
struct Effect {
  EffectKind Kind;
  std::string Reason;          // countdown reason (warn, cut, act) or cancel reason
  int64_t Seconds = 0;         // warn: until the action; notice: until the deadline
  protect::Action Action;      // warn, act; notice: the action to come, or "none"
  bool Again = false;          // notice: a repeat; act: a retry
  int64_t DelayMinutes = 0;    // cut
  int64_t RestoreMinutes = 0;  // cut

  friend bool operator==(const Effect&, const Effect&) = default;
};

// One UPS reading as the engine sees it. OnBattery is utility failure
// reported with the link up, LowBattery battery low reported with the link up.
struct Observation {
  base::Time Now;
  bool LinkUp = false;
  bool Stale = false;
  bool OnBattery = false;
  bool LowBattery = false;
};

class Engine {
 public:
  // In phase "idle" with all other state zero.
  explicit Engine(protect::Policy policy) : policy_(std::move(policy)) {}

  // The effects of one reading, in the order they are to be carried out.
  std::vector<Effect> Observe(const Observation& o);
  // The effects of the time alone, between readings: what has come due of
  // the countdown, the notice or a retry. Nothing outside an outage.
  std::vector<Effect> Tick(base::Time now);
  // The earliest time at which Tick has something to do; none while only a
  // reading can move the engine on.
  std::optional<base::Time> NextAt() const;

  const protect::Policy& Policy() const { return policy_; }
  // Replaces the policy only; a countdown the new policy no longer allows is
  // cancelled at the next Observe or Tick.
  void SetPolicy(protect::Policy policy) { policy_ = std::move(policy); }

  const protect::Phase& Phase() const { return phase_; }
  // The countdown reason in "grace" and "done", else empty.
  std::string Reason() const;
  // "timer", "all", or empty (also in "idle").
  std::string Postponed() const;
  // The start of the outage, outside "idle".
  std::optional<base::Time> Outage() const;
  // When the action will come if nothing changes.
  std::optional<base::Time> Deadline() const;
  // When a pending link-lost countdown would end (in "on_battery").
  std::optional<base::Time> LinkLostDeadline() const;

  // Holds a running countdown; nothing outside "grace".
  std::vector<Effect> Postpone();
  // Calls off an ordered action when the observation shows mains back.
  std::vector<Effect> CallOff(const Observation& o);
  // Reports whether a failed action will be ordered again, and arms that.
  bool ActFailed(base::Time now);
  // The computer came back from hibernation while the action was ordered.
  void Resumed();

 private:
  enum Hold { kHoldNone = 0, kHoldTimerOnly = 1, kHoldEverything = 2 };

  bool armed() const;
  bool lowTriggers() const;
  base::Time actAt() const;
  bool linkLostPending() const;
  base::Time linkLostStart() const;
  std::string trigger(base::Time now) const;
  Effect warn(base::Time now) const;
  std::optional<Effect> notice(base::Time now);
  void judge(base::Time now, std::vector<Effect>& out);

  protect::Policy policy_;
  protect::Phase phase_ = kIdle;
  base::Time outage_at_;
  base::Time grace_at_;
  base::Time low_at_;
  int64_t low_seen_ = 0;
  std::string reason_;  // kept after the countdown, so "done" still shows it
  Hold hold_ = kHoldNone;
  bool noticed_ = false;
  base::Time said_at_;
  int64_t tries_ = 0;
  std::optional<base::Time> retry_at_;
  bool cut_ = false;
  bool resumed_ = false;
  std::optional<base::Time> lost_at_;
  bool lost_held_ = false;
};

inline Engine NewEngine(protect::Policy policy) { return Engine(std::move(policy)); }

}  // namespace orvane::protect
