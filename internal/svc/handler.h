// The control loop that runs the agent's body inside the service and tells
// the service manager how it goes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <thread>

#include "internal/base/clock.h"
#include "internal/base/context.h"
#include "internal/base/mutex.h"

namespace orvane::svc {

enum : uint32_t { kControlStop = 1, kControlInterrogate = 4, kControlShutdown = 5 };
enum : uint32_t { kAcceptStopAndShutdown = 5 };

struct Status {
  int64_t state = 0;
  uint32_t accepts = 0;
  uint32_t exit_code = 0;
  friend bool operator==(const Status&, const Status&) = default;
};

struct ChangeRequest {
  uint32_t cmd = 0;
  Status current;  // sent back unchanged on interrogate
};

// Change requests as the dispatcher delivers them, one at a time.
class Requests {
 public:
  void Push(ChangeRequest r);
  // The next request, or nothing once ctx has ended.
  std::optional<ChangeRequest> Take(const base::Context& ctx);

 private:
  base::Mutex mu_;
  std::condition_variable cv_;
  std::deque<ChangeRequest> q_ GUARDED_BY(mu_);
};

class Handler {
 public:
  using Body = std::function<void(const base::Context&)>;
  Handler(Body run, const base::Clock& clock) : run_(std::move(run)), clock_(&clock) {}

  // Runs the body until it ends or a stop or shutdown request comes; returns
  // the exit code the stopped status carries: 1 when the body ended by itself,
  // 0 after a request (also when the body has not ended within 10 s).
  uint32_t Execute(Requests& requests, const std::function<void(const Status&)>& send);

 private:
  Body run_;
  const base::Clock* clock_;
  // A body that outlives the 10 s grace is still joined, by the destructor.
  std::jthread body_;
};

}  // namespace orvane::svc
