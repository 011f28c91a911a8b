// The system zone on Windows: the zone's rules for the year of the instant
// (GetTimeZoneInformationForYear, which knows the dynamic summer-time rules)
// applied by SystemTimeToTzSpecificLocalTime. Wine lacks the "Ex" form of
// the latter, which is why this one is used.
#include <windows.h>

#include <map>
#include <mutex>

#include "internal/base/time.h"

namespace orvane::base {

namespace {

// Seconds between 1601-01-01 (the FILETIME epoch) and 1970-01-01.
constexpr int64_t kEpochGap = 11644473600;
// SYSTEMTIME ends with the year 30827; past both ends the nearest year's
// offset holds.
constexpr int64_t kFirst = -kEpochGap;
constexpr int64_t kLast = 910670515199;  // 30827-12-31 23:59:59

bool ToSystemTime(int64_t unix, SYSTEMTIME& out) {
  const uint64_t ticks = static_cast<uint64_t>(unix + kEpochGap) * 10000000ull;
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  return ::FileTimeToSystemTime(&ft, &out) != 0;
}

bool ToUnix(const SYSTEMTIME& st, int64_t& out) {
  FILETIME ft{};
  if (!::SystemTimeToFileTime(&st, &ft)) return false;
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  out = static_cast<int64_t>(ticks / 10000000ull) - kEpochGap;
  return true;
}

class SystemZone final : public Zone {
 public:
  int32_t OffsetAt(int64_t unix) const override {
    if (unix < kFirst) unix = kFirst;
    if (unix > kLast) unix = kLast;
    SYSTEMTIME utc{};
    if (!ToSystemTime(unix, utc)) return 0;
    TIME_ZONE_INFORMATION tzi{};
    if (!Rules(utc.wYear, tzi)) return 0;
    SYSTEMTIME local{};
    if (!::SystemTimeToTzSpecificLocalTime(&tzi, &utc, &local)) return 0;
    int64_t local_unix = 0;
    if (!ToUnix(local, local_unix)) return 0;
    return static_cast<int32_t>(local_unix - unix);
  }
  std::string Name() const override { return "Local"; }

 private:
  // The rules are asked once per year: charts ask for many instants.
  bool Rules(WORD year, TIME_ZONE_INFORMATION& out) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = years_.find(year);
    if (it == years_.end()) {
      TIME_ZONE_INFORMATION tzi{};
      if (!::GetTimeZoneInformationForYear(year, nullptr, &tzi)) {
        // Older rules only: the current year's.
        if (::GetTimeZoneInformation(&tzi) == TIME_ZONE_ID_INVALID) return false;
      }
      it = years_.emplace(year, tzi).first;
    }
    out = it->second;
    return true;
  }

  mutable std::mutex mu_;
  mutable std::map<WORD, TIME_ZONE_INFORMATION> years_;
};

}  // namespace

const Zone& Local() {
  static const SystemZone zone;
  return zone;
}

}  // namespace orvane::base
