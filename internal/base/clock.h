// "Now" and waiting, injected so tests never sleep for real time.
#pragma once

#include <condition_variable>
#include <optional>

#include "internal/base/context.h"
#include "internal/base/mutex.h"
#include "internal/base/time.h"

namespace orvane::base {

// Every time a clock gives carries its monotonic reading (see Time): waits
// and differences between its times measure elapsed time, which no setting
// of the computer's clock moves.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() const = 0;
  // Waits d of elapsed time or until ctx ends; false when ctx ended the wait.
  virtual bool Sleep(const Context& ctx, Duration d) const = 0;
  // Waits until t or until ctx ends; false when ctx ended the wait. A t
  // from this clock is waited for by elapsed time; a wall time alone is
  // turned into a wait of its distance from now on the wall clock.
  virtual bool SleepUntil(const Context& ctx, Time t) const { return Sleep(ctx, t.Sub(Now())); }
  // Elapsed time since t, and left until t (by wall when t has no
  // monotonic reading).
  Duration Since(const Time& t) const { return Now().Sub(t); }
  Duration Until(const Time& t) const { return t.Sub(Now()); }
};

// The computer's wall clock, shown in the local zone, with steady_clock's
// reading beside it.
const Clock& SystemClock();

// A clock that moves only when told to. Sleepers wake when Advance or Set
// takes the elapsed time past their end; StepWall moves the wall reading
// alone, as somebody setting the computer's clock does, and wakes nobody
// early or late.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(Time start);
  Time Now() const override;
  bool Sleep(const Context& ctx, Duration d) const override;
  // A time of this clock ends at that reading, however far the clock moved
  // before the call.
  bool SleepUntil(const Context& ctx, Time t) const override;
  // Moves both readings to t, as if the time between had passed (or, back,
  // as if it were wound back whole).
  void Set(Time t);
  // d passes: both readings move.
  void Advance(Duration d);
  // The wall clock is set d forward (back when negative); no time passes.
  void StepWall(Duration d);
  // Number of Sleep calls waiting now; lets a test wait until a task sleeps.
  int Sleepers() const;
  // Blocks (for real, up to a few seconds) until at least n sleepers wait.
  bool WaitForSleepers(int n) const;

 private:
  Time reading() const REQUIRES(mu_);
  // Waits until the monotonic reading reaches end.
  bool sleep(const Context& ctx, Duration end) const;

  mutable Mutex mu_;
  mutable std::condition_variable cv_;
  Time wall_ GUARDED_BY(mu_);
  Duration mono_ GUARDED_BY(mu_);  // since steady_clock's epoch
  mutable int sleepers_ GUARDED_BY(mu_) = 0;
};

// The calendar date for what must never run ahead of the true time: the
// wall clock, but moved forward no faster than elapsed time. Steps back are
// followed at once. A step forward is believed only once the clock has
// stayed ahead for believeAfter of elapsed time (never by default): a clock
// set forward for a moment moves nothing, and one set right is followed a
// little late. Whatever keys on it (pruning old history, daily limits,
// reports) can be late by a clock correction, never early.
// Not locked: the owner's lock guards it.
class SteadyWall {
 public:
  SteadyWall() = default;
  explicit SteadyWall(Duration believeAfter) : believeAfter_(believeAfter) {}
  // The wall time to go by at now, a clock's reading; a wall time alone is
  // taken as it is.
  Time At(const Time& now);

 private:
  Duration believeAfter_ = Duration::max();
  Time anchor_;  // the clock reading the estimate counts from; zero at first
  Time ahead_;   // since when the wall clock is ahead of the estimate; zero when not
};

}  // namespace orvane::base
