// The commands' platform questions on Windows. Console control events
// (Ctrl+C, Ctrl+Break, the console window closing, the system shutting
// down) cancel the context instead of ending the process. The system runs
// the handler on a thread of its own and ends the process as soon as a
// close or shutdown handler returns, so that handler waits until the
// Interrupts is destroyed, which is when the program has wound down.
#include <windows.h>

#include <mutex>

#include "cmd/orvane-ups/platform.h"
#include "internal/svc/dispatch.h"
#include "internal/winsec/security.h"

namespace orvane::cmd {

namespace {

struct Live {
  base::CancelFunc cancel;
  HANDLE finished = nullptr;  // set when the Interrupts is destroyed
};

std::mutex g_mu;
Live* g_waiter = nullptr;  // the live one, under g_mu

BOOL WINAPI ConsoleEvent(DWORD type) {
  // A sign-out of any user is also sent to services; it is not ours to end.
  if (type == CTRL_LOGOFF_EVENT) return FALSE;
  HANDLE finished = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_waiter == nullptr) return FALSE;
    g_waiter->cancel();
    finished = g_waiter->finished;
  }
  if ((type == CTRL_CLOSE_EVENT || type == CTRL_SHUTDOWN_EVENT) && finished != nullptr) {
    // The system's own limit (a few seconds) still applies.
    ::WaitForSingleObject(finished, INFINITE);
  }
  return TRUE;
}

}  // namespace

struct Interrupts::Waiter : Live {};

Interrupts::Interrupts() : ctx_(base::Context::Background()), waiter_(std::make_unique<Waiter>()) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  ctx_ = ctx;
  waiter_->cancel = cancel;
  waiter_->finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_waiter = waiter_.get();
  }
  ::SetConsoleCtrlHandler(ConsoleEvent, TRUE);
}

Interrupts::~Interrupts() {
  ::SetConsoleCtrlHandler(ConsoleEvent, FALSE);
  HANDLE finished = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_waiter == waiter_.get()) g_waiter = nullptr;
    finished = waiter_->finished;
  }
  if (finished != nullptr) {
    // A handler still waiting is let go; the event itself is left to the
    // system, since that handler may not have read it yet.
    ::SetEvent(finished);
  }
}

bool elevated() { return winsec::Elevated().value_or(false); }

bool isService() { return svc::IsService(); }

// The system takes back as many pages of the working set as it can; they
// stay in its lists and fault back in when touched.
void releaseStartPages() {
  ::SetProcessWorkingSetSize(::GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1));
}

}  // namespace orvane::cmd
