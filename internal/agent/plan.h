// A planned shutdown: the countdown that the owner or the schedule started,
// at whose end the pre-shutdown program, the UPS output cut (when the plan
// has a restore time) and the action come. The protection engine's own
// countdown replaces it, and a postponement drops it. Not locked: the
// agent's mutex guards it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/base/time.h"
#include "internal/protect/policy.h"
#include "internal/protect/protection.h"

namespace orvane::agent {

struct Plan {
  std::string reason;  // "manual" or "schedule"
  protect::Action action;
  base::Time at;        // the end of the countdown
  int64_t restore = 0;  // minutes until the UPS gives power back; 0 = no cut
};

class PlannedShutdown {
 public:
  bool Waiting() const { return plan_.has_value(); }
  void Set(Plan p) { plan_ = std::move(p); }
  // Drops a waiting plan; true when there was one.
  bool Drop();
  // Whether a waiting plan's countdown has run out at now.
  bool Due(const base::Time& now) const { return plan_ && !now.Before(plan_->at); }
  // The plan whose countdown has run out at now, no longer waiting; nothing
  // before that.
  std::optional<Plan> Take(const base::Time& now);
  // The earlier of at and the end of a waiting plan's countdown.
  std::optional<base::Time> Sooner(const std::optional<base::Time>& at) const;
  // Lays a waiting plan over what the engine shows, as a countdown, unless
  // the engine counts down itself.
  void Show(protect::Protection& p) const;

 private:
  std::optional<Plan> plan_;
};

}  // namespace orvane::agent
