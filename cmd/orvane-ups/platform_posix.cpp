// The commands' platform questions on POSIX systems.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "cmd/orvane-ups/platform.h"

namespace orvane::cmd {

struct Interrupts::Waiter {
  sigset_t set{};
  sigset_t old{};
  std::atomic<bool> stopping{false};
  base::CancelFunc cancel;
  std::thread thread;
};

Interrupts::Interrupts() : ctx_(base::Context::Background()), waiter_(std::make_unique<Waiter>()) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  ctx_ = ctx;
  waiter_->cancel = cancel;
  sigemptyset(&waiter_->set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&waiter_->set, sig);
  pthread_sigmask(SIG_BLOCK, &waiter_->set, &waiter_->old);
  Waiter* w = waiter_.get();
  w->thread = std::thread([w] {
    for (;;) {
      int sig = 0;
      if (sigwait(&w->set, &sig) != 0) continue;
      if (w->stopping.load()) return;
      w->cancel();
    }
  });
}

Interrupts::~Interrupts() {
  waiter_->stopping.store(true);
  // The waiter takes this signal as the word to end; a real one that comes
  // at the same moment is taken with it.
  pthread_kill(waiter_->thread.native_handle(), SIGTERM);
  waiter_->thread.join();
  pthread_sigmask(SIG_SETMASK, &waiter_->old, nullptr);
}

base::Result<std::vector<std::string>> commandLineArgs(int argc, char** argv) {
  if (argc <= 1) return std::vector<std::string>{};
  return std::vector<std::string>(argv + 1, argv + argc);
}

bool elevated() { return ::geteuid() == 0; }

bool isService() { return false; }

}  // namespace orvane::cmd
