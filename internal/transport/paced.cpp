/*
 * Spaces requests by remembering when the last one ended; one mutex covers the sleep and the
 * request, so concurrent callers queue.
 */
#include "internal/transport/paced.h"

#include <algorithm>
#include <thread>

#include "internal/base/clock.h"

namespace orvane::transport {

Paced::Paced(std::unique_ptr<Transport> inner, NowFunc now, SleepFunc sleep, std::function<void()> release)
    : t_(std::move(inner)), now_(std::move(now)), sleep_(std::move(sleep)), release_(std::move(release)) {
  if (!now_) now_ = [] { return base::SystemClock().Now(); };
  if (!sleep_) sleep_ = [](base::Duration d) { std::this_thread::sleep_for(d); };
}

base::Result<std::string> Paced::Query(uint8_t index, int64_t length) {
  base::MutexLock lock(mu_);
  if (!last_.IsZero()) {
    // With 300 ms gone of a 1100 ms gap, this sleeps 800 ms.
    base::Duration since = now_().Sub(last_);
    // A wall clock set back must not stretch the wait beyond one gap.
    if (since < Gap) sleep_(std::min(Gap - since, Gap));
  }
  base::Result<std::string> reply = t_->Query(index, length);
  // Stamped for a failed reply too, so an error does not let the next request go early.
  last_ = now_();
  return reply;
}

base::Error Paced::Close() {
  base::MutexLock lock(mu_);
  if (release_) release_();
  return t_->Close();
}

void Paced::SetLast(base::Time t) {
  base::MutexLock lock(mu_);
  last_ = t;
}

}  // namespace orvane::transport
