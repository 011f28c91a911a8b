#include "internal/base/clock.h"

#include <chrono>
#include <limits>

namespace orvane::base {

namespace {

class System final : public Clock {
 public:
  Time Now() const override {
    const auto wall = std::chrono::system_clock::now();
    return Time::Reading(Time::FromSys(wall).In(Local()), std::chrono::steady_clock::now());
  }
  bool Sleep(const Context& ctx, Duration d) const override {
    if (d.count() <= 0) return !ctx.Done();
    return !ctx.WaitFor(d);
  }
};

Duration Plus(Duration a, Duration b) {
  int64_t sum;
  if (!__builtin_add_overflow(a.count(), b.count(), &sum)) return Duration(sum);
  return Duration(b.count() > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min());
}

}  // namespace

const Clock& SystemClock() {
  static const System clock;
  return clock;
}

// The monotonic reading starts far from the wall reading, so that a test
// that mixes the two up sees it.
FakeClock::FakeClock(Time start) : wall_(start.Wall()), mono_(std::chrono::hours(1000)) {}

Time FakeClock::reading() const { return Time::Reading(wall_, std::chrono::steady_clock::time_point(mono_)); }

Time FakeClock::Now() const {
  MutexLock lock(mu_);
  return reading();
}

bool FakeClock::Sleep(const Context& ctx, Duration d) const {
  Duration end;
  {
    MutexLock lock(mu_);
    end = Plus(mono_, d);
  }
  return sleep(ctx, end);
}

bool FakeClock::SleepUntil(const Context& ctx, Time t) const {
  Duration end;
  {
    MutexLock lock(mu_);
    // By the monotonic readings for a time of this clock, else by wall.
    end = Plus(mono_, t.Sub(reading()));
  }
  return sleep(ctx, end);
}

bool FakeClock::sleep(const Context& ctx, Duration end) const {
  // Registered before taking the lock: an ended context runs the callback at once.
  auto reg = ctx.OnDone([this] {
    MutexLock l(mu_);
    cv_.notify_all();
  });
  MutexLock lock(mu_);
  ++sleepers_;
  cv_.notify_all();
  lock.Wait(cv_, [&]() REQUIRES(mu_) { return ctx.Done() || mono_ >= end; });
  --sleepers_;
  return !ctx.Done();
}

void FakeClock::Set(Time t) {
  MutexLock lock(mu_);
  mono_ = Plus(mono_, t.Wall().Sub(wall_));
  wall_ = t.Wall();
  cv_.notify_all();
}

void FakeClock::Advance(Duration d) {
  MutexLock lock(mu_);
  wall_ = wall_.Add(d);
  mono_ = Plus(mono_, d);
  cv_.notify_all();
}

void FakeClock::StepWall(Duration d) {
  MutexLock lock(mu_);
  wall_ = wall_.Add(d);
  cv_.notify_all();
}

int FakeClock::Sleepers() const {
  MutexLock lock(mu_);
  return sleepers_;
}

bool FakeClock::WaitForSleepers(int n) const {
  MutexLock lock(mu_);
  return lock.WaitFor(cv_, std::chrono::seconds(5), [&]() REQUIRES(mu_) { return sleepers_ >= n; });
}

Time SteadyWall::At(const Time& now) {
  if (!now.HasMono()) return now;
  if (anchor_.HasMono()) {
    // The anchor's wall reading moved on by the time elapsed since.
    const Time estimate = anchor_.Wall().Add(now.Sub(anchor_));
    if (estimate.Before(now.Wall())) {
      if (ahead_.IsZero()) ahead_ = now;
      if (now.Sub(ahead_) < believeAfter_) return estimate.WithOffset(now.Offset());
    }
  }
  anchor_ = now;
  ahead_ = Time();
  return now.Wall();
}

}  // namespace orvane::base
