// "Now" and waiting, injected so tests never sleep for real time.
#pragma once

#include <condition_variable>
#include <optional>

#include "internal/base/context.h"
#include "internal/base/mutex.h"
#include "internal/base/time.h"

namespace orvane::base {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() const = 0;
  // Waits d (by this clock) or until ctx ends; false when ctx ended the wait.
  virtual bool Sleep(const Context& ctx, Duration d) const = 0;
  // Waits until t (by this clock) or until ctx ends; false when ctx ended
  // the wait.
  virtual bool SleepUntil(const Context& ctx, Time t) const { return Sleep(ctx, t.Sub(Now())); }
};

// The computer's wall clock, shown in the local zone.
const Clock& SystemClock();

// A clock that moves only when told to. Sleepers wake when Advance or Set
// takes the time past their end.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(Time start);
  Time Now() const override;
  bool Sleep(const Context& ctx, Duration d) const override;
  // Ends at t itself, however far the clock moved before the call.
  bool SleepUntil(const Context& ctx, Time t) const override;
  void Set(Time t);
  void Advance(Duration d);
  // Number of Sleep calls waiting now; lets a test wait until a task sleeps.
  int Sleepers() const;
  // Blocks (for real, up to a few seconds) until at least n sleepers wait.
  bool WaitForSleepers(int n) const;

 private:
  // Waits d from now when given, else until end.
  bool sleep(const Context& ctx, std::optional<Duration> d, Time end) const;

  mutable Mutex mu_;
  mutable std::condition_variable cv_;
  Time now_ GUARDED_BY(mu_);
  mutable int sleepers_ GUARDED_BY(mu_) = 0;
};

}  // namespace orvane::base
