/*
 * Follows the UPS link through its readings: changes of state become events, a long loss becomes
 * one notice with another on recovery, and a lack of readings becomes a made-up Lost reading.
 */
#include "internal/agent/link_watch.h"

#include <algorithm>
#include <chrono>

#include "internal/base/format.h"

namespace orvane::agent {

namespace {

constexpr base::Duration kLinkLostNotice = std::chrono::seconds(300);

}  // namespace

base::Duration LinkWatch::Limit(base::Duration poll) {
  // A 2 s poll gives 15 s, a 10 s poll 30 s.
  return std::max<base::Duration>(3 * poll, std::chrono::seconds(15));
}

std::optional<LinkWatch::Change> LinkWatch::Changed(const monitor::Reading& r) {
  if (r.Link == last_) return std::nullopt;
  last_ = r.Link;
  if (r.Link == monitor::Link::OK) return Change{"ups_connected", ""};
  if (r.Link == monitor::Link::Lost) return Change{"ups_disconnected", r.Error};
  return std::nullopt;
}

std::optional<Notice> LinkWatch::Observe(const base::Time& now, const monitor::Reading& r) {
  if (r.Link == monitor::Link::OK) {
    const bool told = lostTold_;
    lostAt_.reset();
    lostTold_ = false;
    if (!told) return std::nullopt;
    Notice n;
    n.Kind = Kind::LinkBack;
    return n;
  }
  if (!lostAt_) lostAt_ = now;
  // Counted from the first reading that was not OK; an OK one before 300 s resets it, and then
  // neither a lost nor a back notice goes out.
  if (lostTold_ || now.Sub(*lostAt_) < kLinkLostNotice) return std::nullopt;
  lostTold_ = true;
  Notice n;
  n.Kind = Kind::LinkLost;
  n.Reason = r.Code;
  n.Since = *lostAt_;
  return n;
}

std::optional<monitor::Reading> LinkWatch::Silence(const base::Time& now, base::Duration poll,
                                                   const monitor::Reading& last) {
  if (heardAt_.IsZero()) {
    heardAt_ = now;
    return std::nullopt;
  }
  const base::Duration limit = Limit(poll);
  if (now.Sub(heardAt_) <= limit) return std::nullopt;
  // Keeps the last snapshot but drops its code, which Observe would copy into a notice's Reason.
  monitor::Reading r = last;
  r.Link = monitor::Link::Lost;
  r.Error = base::Format("agent: no reading from the UPS for over %v", limit);
  r.Code.clear();
  r.Stale = false;
  silent_ = true;
  return r;
}

}  // namespace orvane::agent
