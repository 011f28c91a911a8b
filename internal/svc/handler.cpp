/*
 * Runs the body in a thread of its own and turns queued requests into status reports. Two contexts
 * link the sides: ctx tells the body to stop, and finished, cancelled when the body returns, wakes
 * both the wait for requests and the stop's sleep. Once a stop request is taken, no further
 * request is.
 */
#include "internal/svc/handler.h"

#include "internal/svc/manager.h"

namespace orvane::svc {

void Requests::Push(ChangeRequest r) {
  {
    base::MutexLock lock(mu_);
    q_.push_back(r);
  }
  cv_.notify_all();
}

std::optional<ChangeRequest> Requests::Take(const base::Context& ctx) {
  // Takes the lock so that the notice cannot fall between the waiter's check of its condition and
  // its sleep, where it would be lost.
  auto wake = ctx.OnDone([this] {
    base::MutexLock lock(mu_);
    cv_.notify_all();
  });
  base::MutexLock lock(mu_);
  lock.Wait(cv_, [&]() REQUIRES(mu_) { return !q_.empty() || ctx.Done(); });
  // A queued request wins over an ended ctx: a stop already queued when the body ends by itself
  // still yields exit code 0.
  if (q_.empty()) return std::nullopt;
  ChangeRequest r = q_.front();
  q_.pop_front();
  return r;
}

bool Handles(uint32_t control) {
  switch (control) {
    case kControlStop:
    case kControlShutdown:
    case kControlPreshutdown:
    case kControlInterrogate:
      return true;
    default:
      return false;
  }
}

Status Handler::Execute(Requests& requests, const std::function<void(const Status&)>& send) {
  send({kStartPending, 0, 0});
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto [finished, finish] = base::WithCancel(base::Context::Background());
  body_ = std::jthread([this, ctx = ctx, finish = finish] {
    run_(ctx);
    finish();
  });
  send({kRunning, kAccepted, 0});
  Status stopped{kStopped, 0, 0};
  for (bool stopping = false; !stopping;) {
    auto r = requests.Take(finished);
    if (!r) {
      // The body ended by itself: a failure, so the recovery actions apply.
      stopped = {kStopped, 0, kServiceSpecificError, kBodyEnded};
      break;
    }
    switch (r->cmd) {
      case kControlStop:
      case kControlShutdown:
      case kControlPreshutdown: {
        cancel();
        const base::Time began = clock_->Now();
        uint32_t checkpoint = 0;
        // Checkpoint 1 goes out at once; with full ticks, 30 follows at 29 s, and at 30 s the
        // condition fails, so there is no 31.
        do {
          send({kStopPending, 0, 0, 0, ++checkpoint, kStopWaitHintMillis});
        } while (clock_->Sleep(finished, kStopTick) && clock_->Now().Sub(began) < kStopProgressFor);
        stopping = true;
        break;
      }
      case kControlInterrogate:
        send(r->current);
        break;
      default:
        break;
    }
  }
  cancel();
  // Stopped is said only once the body is done: after it, the system may end
  // the process at any moment.
  body_.join();
  return stopped;
}

}  // namespace orvane::svc
