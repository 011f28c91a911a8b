// A running median over the samples of the last Span, with which the monitor
// smooths the reported battery voltage.
#pragma once

#include <vector>

#include "internal/base/time.h"

namespace orvane::battery {

class Median {
 public:
  explicit Median(base::Duration span = std::chrono::seconds(60)) : Span(span) {}

  // Adds a sample, drops those older than Span before t (the newest always
  // stays) and returns the median of what is left.
  double Add(base::Time t, double v);
  // Empties the samples; the span stays.
  void Reset();
  size_t Size() const { return values_.size(); }

  base::Duration Span;

 private:
  std::vector<base::Time> times_;
  std::vector<double> values_;
};

}  // namespace orvane::battery
