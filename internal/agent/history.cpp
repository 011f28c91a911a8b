/*
 * Decides when a reading is due for pruning or sampling, and remembers each yes so that the next
 * call measures from it.
 */
#include "internal/agent/history.h"

#include <algorithm>

namespace orvane::agent {

namespace {

constexpr base::Duration kOnBatterySampling = std::chrono::seconds(10);

}  // namespace

void History::Set(base::Duration every, int64_t retention) {
  every_ = every;
  retention_ = retention;
  prunedDay_ = 0;
}

bool History::PruneDue(const base::Time& now) {
  const int day = Date(now).YearDay();
  if (day == prunedDay_) return false;
  prunedDay_ = day;
  return true;
}

bool History::SampleDue(const base::Time& now, bool onBattery) {
  base::Duration every = every_;
  // With 30 s set, samples on battery come 10 s apart; with 5 s set they stay at 5 s.
  if (onBattery) every = std::min(every, kOnBatterySampling);
  if (!lastSample_.IsZero() && now.Sub(lastSample_) < every) return false;
  lastSample_ = now;
  return true;
}

}  // namespace orvane::agent
