// What the agent keeps of the history and by which date: how far apart the
// samples are, when the old rows are pruned, and the calendar that pruning,
// reports and reminders go by. Not locked: the agent's mutex guards it.
#pragma once

#include <chrono>
#include <cstdint>

#include "internal/base/clock.h"
#include "internal/base/time.h"

namespace orvane::agent {

class History {
 public:
  // The sample interval and the days of history kept; the next reading
  // prunes again.
  void Set(base::Duration every, int64_t retention);
  base::Duration Every() const { return every_; }
  int64_t Retention() const { return retention_; }

  // The date to go by at now, a clock's reading: a clock set forward for a
  // moment brings nothing early (one set right is believed after ten
  // minutes), and nothing comes twice when it is set back.
  base::Time Date(const base::Time& now) { return calendar_.At(now); }
  // Whether the history is pruned at now: on the first reading of each
  // calendar day, and after Set.
  bool PruneDue(const base::Time& now);
  // Whether a fresh reading at now becomes a sample: the first one, then
  // one an interval after the last (at most 10 s apart on battery).
  bool SampleDue(const base::Time& now, bool onBattery);

 private:
  base::Duration every_ = std::chrono::seconds(30);
  int64_t retention_ = 90;
  base::Time lastSample_;
  int prunedDay_ = 0;  // day of the year of the last prune; 0 = not yet
  base::SteadyWall calendar_{std::chrono::minutes(10)};
};

}  // namespace orvane::agent
