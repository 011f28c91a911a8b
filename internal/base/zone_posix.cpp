// The system zone through the C library, which follows TZ.
#include <time.h>

#include "internal/base/time.h"

namespace orvane::base {

namespace {
class SystemZone final : public Zone {
 public:
  SystemZone() { tzset(); }
  int32_t OffsetAt(int64_t unix) const override {
    time_t t = static_cast<time_t>(unix);
    struct tm tm {};
    if (localtime_r(&t, &tm) == nullptr) return 0;
    return static_cast<int32_t>(tm.tm_gmtoff);
  }
  std::string Name() const override { return "Local"; }
};
}  // namespace

const Zone& Local() {
  static const SystemZone zone;
  return zone;
}

}  // namespace orvane::base
