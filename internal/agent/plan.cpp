/*
 * Hands out, drops or displays the one waiting plan; Take and Drop both leave it empty, so a plan
 * is acted on at most once.
 */
#include "internal/agent/plan.h"

#include <utility>

namespace orvane::agent {

bool PlannedShutdown::Drop() {
  const bool was = plan_.has_value();
  plan_.reset();
  return was;
}

std::optional<Plan> PlannedShutdown::Take(const base::Time& now) {
  if (!Due(now)) return std::nullopt;
  // Moving out alone would leave plan_ engaged, and Waiting would stay true.
  return std::exchange(plan_, std::nullopt);
}

std::optional<base::Time> PlannedShutdown::Sooner(const std::optional<base::Time>& at) const {
  if (plan_ && (!at || plan_->at.Before(*at))) return plan_->at;
  return at;
}

void PlannedShutdown::Show(protect::Protection& p) const {
  if (!plan_ || p.Phase == protect::kGrace) return;
  p.Phase = protect::kGrace;
  p.Reason = plan_->reason;
  p.Deadline = plan_->at;
}

}  // namespace orvane::agent
