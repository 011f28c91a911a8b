// A gate for tests: threads Hold until the test Opens it, and the test can
// wait for a number of them to have arrived. Not std::latch: the Windows
// toolchain's libstdc++ (g++ 12 without a futex) waits on an atomic by
// checking the value and then sleeping on a condition variable without
// holding the lock the waker notifies under, so a count-down between the two
// is missed and a waiter never returns. This one checks and sleeps under one
// lock. A hold gives up after a minute, so that a failed test ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvane::base::testing {

class Latch {
 public:
  Latch() = default;
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void Hold() {
    std::unique_lock l(mu_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait_for(l, std::chrono::seconds(60), [&] { return open_; });
  }
  bool WaitArrived(int n) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(60), [&] { return arrived_ >= n; });
  }
  void Open() {
    {
      std::lock_guard l(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;  // mu_
  bool open_ = false;  // mu_
};

}  // namespace orvane::base::testing
