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
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/file.h"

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
  int arrived_ = 0;    // mu_
  bool open_ = false;  // mu_
};

// A seam's gate: calls pass through until the test arms it, then each one
// holds until the test opens the way (or a minute has gone). For a seam that
// the set-up also passes (a file written at the start, say) before the call
// the test holds up.
class Gate {
 public:
  void Arm() {
    std::lock_guard l(mu_);
    armed_ = true;
  }
  void Pass() {
    {
      std::lock_guard l(mu_);
      if (!armed_) return;
    }
    latch_.Hold();
  }
  // Whether a call is held, within a minute.
  bool WaitHeld() { return latch_.WaitArrived(1); }
  void Open() { latch_.Open(); }

 private:
  std::mutex mu_;
  bool armed_ = false;  // mu_
  Latch latch_;
};

// Opens the gate on every way out of a scope: a failed assertion never
// leaves a held call, and the thread that joins it, waiting.
class OpenAtExit {
 public:
  explicit OpenAtExit(Gate& gate) : gate_(gate) {}
  OpenAtExit(const OpenAtExit&) = delete;
  OpenAtExit& operator=(const OpenAtExit&) = delete;
  ~OpenAtExit() { gate_.Open(); }

 private:
  Gate& gate_;
};

// Writes files as the program does, each one whose path ends with suffix
// (every one, for an empty suffix) through gate first: a slow disk, held
// until the test lets it go.
inline FileWriter HeldWrites(Gate& gate, std::string suffix = "") {
  return [&gate, suffix = std::move(suffix)](const std::string& path, std::string_view data, WriteOptions opts) {
    if (path.ends_with(suffix)) gate.Pass();
    return WriteFileAtomic(path, data, opts);
  };
}

}  // namespace orvane::base::testing
