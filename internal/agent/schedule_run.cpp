/*
 * Asks the schedule for the steps between the last reading and this one, and drops those whose
 * time and source were given before.
 */
#include "internal/agent/schedule_run.h"

#include <algorithm>

namespace orvane::agent {

std::vector<schedule::Event> ScheduleRun::Due(const base::Time& now, const base::Zone& zone) {
  // Enough for more than a year of daily steps.
  constexpr size_t kRanKept = 512;
  const base::Time prev = at_;
  // Set before the early return, so that even the first run leaves a start for the next.
  at_ = now;
  if (prev.IsZero()) return {};
  std::vector<schedule::Event> due;
  for (schedule::Event& step : schedule_.Due(prev, now, zone)) {
    const std::pair<int64_t, int64_t> id{step.At.Unix(), step.Source};
    if (std::find(ran_.begin(), ran_.end(), id) != ran_.end()) continue;
    if (ran_.size() == kRanKept) ran_.erase(ran_.begin());
    ran_.push_back(id);
    due.push_back(std::move(step));
  }
  return due;
}

}  // namespace orvane::agent
