/*
 * Keeps a pause between closing the link and the next open, even across processes: touchStamp
 * leaves the moment in a file's modification time, and settle reads it back and sleeps for the
 * rest of kSettle.
 */
#include "internal/base/u8path.h"
#include "internal/transport/stamp.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "internal/base/clock.h"
#include "internal/base/file.h"

namespace orvane::transport {

std::string stampPath() { return base::JoinPath(stampFolder(), "orvane-ups.usb-stamp"); }

void touchStamp() { touchFile(stampPath()); }

base::Duration settleWait(base::Time stamp, base::Time now) {
  // 500 ms after the stamp 1000 ms remain; after 2 h the difference is negative and becomes 0.
  return std::clamp(kSettle - now.Sub(stamp), base::Duration::zero(), kSettle);
}

void settleAt(const std::string& path, const std::function<base::Time()>& now,
              const std::function<void(base::Duration)>& sleep) {
  std::optional<base::Time> stamp = modTime(path);
  if (!stamp) return;
  base::Duration wait = settleWait(*stamp, now());
  if (wait > base::Duration::zero()) sleep(wait);
}

void settle() {
  settleAt(
      stampPath(), [] { return base::SystemClock().Now(); }, [](base::Duration d) { std::this_thread::sleep_for(d); });
}

}  // namespace orvane::transport
