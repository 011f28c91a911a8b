// The schedule as the agent runs it: at each reading, the steps that came
// due since the last one. The steps run lately are kept, so that the clock
// set back brings none of them twice; what the schedule no longer gives is
// not made up for. Not locked: the agent's mutex guards it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "internal/base/time.h"
#include "internal/schedule/schedule.h"

namespace orvane::agent {

class ScheduleRun {
 public:
  // A new schedule. The time of the last run is kept, so that steps of the
  // new schedule between the last reading and the next are due.
  void Set(schedule::Schedule s) { schedule_ = std::move(s); }
  const schedule::Schedule& Schedule() const { return schedule_; }
  // The steps due after the last run and up to now, in order, each given
  // once; none at the first run after the start.
  std::vector<schedule::Event> Due(const base::Time& now, const base::Zone& zone);

 private:
  schedule::Schedule schedule_;
  base::Time at_;  // the last run; zero before the first
  // The steps given lately (wall time, source), the newest last.
  std::vector<std::pair<int64_t, int64_t>> ran_;
};

}  // namespace orvane::agent
