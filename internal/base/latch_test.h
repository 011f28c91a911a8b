// A one-shot gate for tests: threads wait until it has been counted down to
// zero. Not std::latch: the Windows toolchain's libstdc++ (g++ 12 without a
// futex) waits on an atomic by checking the value and then sleeping on a
// condition variable without holding the lock the waker notifies under, so a
// count-down between the two is missed and a waiter never returns. This one
// checks and sleeps under one lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace orvane::base::testing {

class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void count_down() {
    {
      std::lock_guard lock(mu_);
      if (count_ > 0) count_--;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::ptrdiff_t count_;  // mu_
};

}  // namespace orvane::base::testing
