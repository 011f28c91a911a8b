#include "internal/battery/recharge.h"

#include <algorithm>

namespace orvane::battery {

std::optional<int64_t> Recharge::Shown(base::Time t, bool on_battery, std::optional<int64_t> charge) {
  std::optional<int64_t> bound;
  if (left_) {
    // Whole percents, rounded down: never more than a charger could have
    // given. Between readings on battery the time is a poll's, which
    // gives nothing.
    const int64_t seconds = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(t.Sub(end_)).count());
    const int64_t b = *left_ + std::min<int64_t>(100, seconds * kPercentPerHour / 3600);
    if (b >= 100)
      left_.reset();
    else
      bound = b;
  }
  std::optional<int64_t> shown = charge && bound ? std::min(*charge, *bound) : charge;
  if (on_battery) {
    end_ = t;
    left_ = shown ? shown : bound;
  }
  return shown;
}

}  // namespace orvane::battery
