/*
 * Keeps times and values in two parallel vectors, in order of arrival, and works out the median
 * afresh on each Add. Samples should arrive in time order, because trimming stops at the first one
 * young enough to stay.
 */
#include "internal/battery/median.h"

#include <algorithm>

namespace orvane::battery {

double Median::Add(base::Time t, double v) {
  times_.push_back(t);
  values_.push_back(v);
  size_t drop = 0;
  while (drop + 1 < times_.size() && t.Sub(times_[drop]) > Span) ++drop;
  if (drop > 0) {
    times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(drop));
    values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  // Sorts a copy: values_ must keep its order to stay matched with times_.
  std::vector<double> sorted = values_;
  std::sort(sorted.begin(), sorted.end());
  size_t n = sorted.size();
  if (n % 2 == 1) return sorted[n / 2];
  // Halves first: the sum of two very large figures would overflow.
  return sorted[n / 2 - 1] / 2 + sorted[n / 2] / 2;
}

void Median::Reset() {
  times_.clear();
  values_.clear();
}

}  // namespace orvane::battery
