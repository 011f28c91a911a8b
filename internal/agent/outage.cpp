/*
 * Records an outage from start to restoration, and overlays a running program on the view's
 * protection.
 */
#include "internal/agent/outage.h"

namespace orvane::agent {

void Outage::Start(const base::Time& t) {
  cutDelay_ = 0;
  at_ = t;
  told_ = false;
  calledOff_ = false;
}

std::optional<Notice> Outage::Restored(const base::Time& t) {
  if (!told_) return std::nullopt;
  // A second call gives nothing until Told() runs again.
  told_ = false;
  Notice n;
  n.Kind = Kind::Restored;
  n.Outage = t.Sub(at_);
  n.Cancelled = calledOff_;
  return n;
}

void Outage::Show(protect::Protection& p) const {
  // An action already done keeps its reason.
  if (leaving_.empty() || p.Phase == protect::kDone) return;
  p.Phase = protect::kDone;
  p.Reason = leaving_;
  p.Deadline.reset();
}

}  // namespace orvane::agent
