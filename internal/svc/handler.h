// The control loop that runs the agent's body inside the service and tells
// the service manager how it goes.
#pragma once

#include <chrono>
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

enum : uint32_t { kControlStop = 1, kControlInterrogate = 4, kControlShutdown = 5, kControlPreshutdown = 15 };
// Stop, shutdown and the notice before a system shutdown. That notice waits
// for the service only up to the service's preshutdown time (10 s unless set,
// from Windows 10 1703 on), however long it reports progress; a shutdown
// alone gives a few seconds.
enum : uint32_t { kAcceptStop = 1, kAcceptShutdown = 4, kAcceptPreshutdown = 0x100 };
inline constexpr uint32_t kAccepted = kAcceptStop | kAcceptShutdown | kAcceptPreshutdown;
// The control handler's answers (HandlerEx's return value): NO_ERROR for a
// control it takes, ERROR_CALL_NOT_IMPLEMENTED for any other.
inline constexpr uint32_t kControlTaken = 0;
inline constexpr uint32_t kControlNotImplemented = 120;
// Whether the handler takes the control: stop, shutdown, preshutdown and
// interrogate; every other one is answered kControlNotImplemented and never
// reaches Execute.
bool Handles(uint32_t control);
// ERROR_SERVICE_SPECIFIC_ERROR: the stopped status's specific code tells
// what failed (a plain exit code of 1 reads as "Incorrect function").
inline constexpr uint32_t kServiceSpecificError = 1066;
// The program's own code for a body that ended by itself: its exit code of a
// failed start.
inline constexpr uint32_t kBodyEnded = 1;

// While the body stops: a new checkpoint each second, each promising the
// next within the wait hint, for as long as a stop may take.
inline constexpr base::Duration kStopTick = std::chrono::seconds(1);
inline constexpr uint32_t kStopWaitHintMillis = 5000;
inline constexpr base::Duration kStopProgressFor = std::chrono::seconds(30);
// The preshutdown time the service entry asks for: the whole stop the
// handler reports, and the wait its last report promises.
inline constexpr uint32_t kPreshutdownMillis =
    static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(kStopProgressFor).count()) +
    kStopWaitHintMillis;

struct Status {
  int64_t state = 0;
  uint32_t accepts = 0;
  uint32_t exit_code = 0;
  uint32_t specific_code = 0;  // with exit_code kServiceSpecificError
  uint32_t checkpoint = 0;     // rises while pending
  uint32_t wait_hint_ms = 0;   // until the next status, while pending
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

  // Runs the body until it ends or a stop, shutdown or preshutdown request
  // comes; returns once the body's thread has ended, with the stopped status
  // to report: exit code 0 after a request; after a body that ended by
  // itself, the service-specific error with kBodyEnded, a failure that the
  // recovery actions answer. While the body stops, the stop-pending status
  // is sent again each kStopTick with a rising checkpoint, for at most
  // kStopProgressFor; then the service manager may take it as hung, and the
  // handler still waits.
  Status Execute(Requests& requests, const std::function<void(const Status&)>& send);

 private:
  Body run_;
  const base::Clock* clock_;
  std::jthread body_;
};

}  // namespace orvane::svc
