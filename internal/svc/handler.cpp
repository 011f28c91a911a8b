#include "internal/svc/handler.h"

#include <chrono>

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
  auto wake = ctx.OnDone([this] {
    base::MutexLock lock(mu_);
    cv_.notify_all();
  });
  base::MutexLock lock(mu_);
  lock.Wait(cv_, [&]() REQUIRES(mu_) { return !q_.empty() || ctx.Done(); });
  if (q_.empty()) return std::nullopt;
  ChangeRequest r = q_.front();
  q_.pop_front();
  return r;
}

uint32_t Handler::Execute(Requests& requests, const std::function<void(const Status&)>& send) {
  using namespace std::chrono_literals;
  send({kStartPending, 0, 0});
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto [finished, finish] = base::WithCancel(base::Context::Background());
  body_ = std::jthread([this, ctx = ctx, finish = finish] {
    run_(ctx);
    finish();
  });
  send({kRunning, kAcceptStopAndShutdown, 0});
  for (;;) {
    auto r = requests.Take(finished);
    if (!r) {
      // The body ended by itself: a failure, so the recovery actions apply.
      cancel();
      return 1;
    }
    switch (r->cmd) {
      case kControlStop:
      case kControlShutdown:
        send({kStopPending, 0, 0});
        cancel();
        clock_->Sleep(finished, 10s);
        cancel();
        return 0;
      case kControlInterrogate:
        send(r->current);
        break;
      default:
        break;
    }
  }
}

}  // namespace orvane::svc
