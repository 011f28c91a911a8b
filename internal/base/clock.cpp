#include "internal/base/clock.h"

#include <chrono>

namespace orvane::base {

namespace {
class System final : public Clock {
 public:
  Time Now() const override { return Time::FromSys(std::chrono::system_clock::now()).In(Local()); }
  bool Sleep(const Context& ctx, Duration d) const override {
    if (d.count() <= 0) return !ctx.Done();
    return !ctx.WaitFor(d);
  }
};
}  // namespace

const Clock& SystemClock() {
  static const System clock;
  return clock;
}

FakeClock::FakeClock(Time start) : now_(start) {}

Time FakeClock::Now() const {
  MutexLock lock(mu_);
  return now_;
}

bool FakeClock::Sleep(const Context& ctx, Duration d) const { return sleep(ctx, d, Time()); }

bool FakeClock::SleepUntil(const Context& ctx, Time t) const { return sleep(ctx, std::nullopt, t); }

bool FakeClock::sleep(const Context& ctx, std::optional<Duration> d, Time end) const {
  // Registered before taking the lock: an ended context runs the callback at once.
  auto reg = ctx.OnDone([this] {
    MutexLock l(mu_);
    cv_.notify_all();
  });
  MutexLock lock(mu_);
  if (d) end = now_.Add(*d);
  ++sleepers_;
  cv_.notify_all();
  lock.Wait(cv_, [&]() REQUIRES(mu_) { return ctx.Done() || !now_.Before(end); });
  --sleepers_;
  return !ctx.Done();
}

void FakeClock::Set(Time t) {
  MutexLock lock(mu_);
  now_ = t;
  cv_.notify_all();
}

void FakeClock::Advance(Duration d) {
  MutexLock lock(mu_);
  now_ = now_.Add(d);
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

}  // namespace orvane::base
