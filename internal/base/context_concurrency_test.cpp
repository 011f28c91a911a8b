/*
 * Runs cancellation against waiting, callback registration, child creation and deadlines on real
 * threads. Where a test needs one order, it spins on an atomic until the other thread has got
 * there; where any order must give the same outcome, the threads run freely. Results are read only
 * after the threads have joined, which std::jthread does in its destructor, so the closing braces
 * of the inner scopes are part of the tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "internal/base/context.h"

namespace orvane::base {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(BaseContextConcurrency, CancelWakesEveryWaiter) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> woken{0};
  std::atomic<int> waiting{0};
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 8; ++i) {
    waiters.emplace_back([&, c = ctx, i] {
      ++waiting;
      // Even i takes the timed wait and odd i the untimed one, four threads each; the comma
      // expression makes the second count as done.
      bool done = (i % 2 == 0) ? c.WaitFor(seconds(30)) : (c.Wait(), true);
      if (done && Is(c.Err(), ErrCanceled)) ++woken;
    });
  }
  while (waiting.load() < 8) std::this_thread::yield();
  // All eight threads have started by now, but some may not have entered their wait yet, so a wait
  // begun after the cancel must return too.
  cancel();
  waiters.clear();  // joins
  EXPECT_EQ(woken.load(), 8);
}

TEST(BaseContextConcurrency, DroppingARegistrationWaitsForItsRunningCallback) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<bool> inCallback{false}, release{false}, finished{false};
  auto reg = std::make_unique<Context::Registration>(ctx.OnDone([&] {
    inCallback = true;
    while (!release.load()) std::this_thread::yield();
    finished = true;
  }));
  std::jthread canceller([c = cancel] { c(); });
  while (!inCallback.load()) std::this_thread::yield();

  std::atomic<bool> dropped{false};
  bool finishedWhenDropped = false;
  std::jthread dropper([&] {
    reg.reset();  // must not return while the callback still runs
    finishedWhenDropped = finished.load();
    dropped = true;
  });
  // The dropper may or may not have reached reset() yet. The callback cannot finish before this
  // store, so a reset() that returned earlier would leave finishedWhenDropped false.
  release = true;
  dropper.join();
  EXPECT_TRUE(dropped.load());
  EXPECT_TRUE(finishedWhenDropped);
}

TEST(BaseContextConcurrency, EveryCallbackRunsExactlyOnceWhateverTheRace) {
  for (int round = 0; round < 20; ++round) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    constexpr int kThreads = 4, kEach = 25;
    std::atomic<int> runs{0};
    // Thread t touches only regs[t], so no lock is needed. The handles outlive the threads:
    // dropping one before the cancel would remove its callback and lower the count.
    std::vector<std::vector<Context::Registration>> regs(kThreads);
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t, c = ctx] {
          for (int i = 0; i < kEach; ++i) regs[t].push_back(c.OnDone([&] { ++runs; }));
        });
      }
      std::jthread canceller([c = cancel] { c(); });
    }
    EXPECT_EQ(runs.load(), kThreads * kEach) << "round " << round;
  }
}

TEST(BaseContextConcurrency, ChildrenMadeDuringCancelAllEnd) {
  auto [parent, cancel] = WithCancel(Context::Background());
  std::vector<Context> children[4];
  {
    std::vector<std::jthread> makers;
    for (auto& list : children) {
      makers.emplace_back([&list, p = parent] {
        for (int i = 0; i < 50; ++i) list.push_back(WithCancel(p).first);
      });
    }
    std::jthread canceller([c = cancel] { c(); });
  }
  for (const auto& list : children)
    for (const auto& c : list) EXPECT_TRUE(Is(c.Err(), ErrCanceled));
}

TEST(BaseContextConcurrency, ManyDeadlinesEndOnTheirOwn) {
  std::vector<Context> contexts;
  std::vector<CancelFunc> cancels;
  std::mutex mu;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 10; ++i) {
          // Timeouts are 1 to 7 ms, so several of the 40 deadlines fall close together. The cancel
          // functions are kept but not called, which leaves the deadline as the only way to end.
          auto [c, cancel] = WithTimeout(Context::Background(), milliseconds(1 + (t * 10 + i) % 7));
          std::lock_guard lock(mu);
          contexts.push_back(c);
          cancels.push_back(cancel);
        }
      });
    }
  }
  for (const auto& c : contexts) {
    ASSERT_TRUE(c.WaitFor(seconds(30)));
    EXPECT_TRUE(Is(c.Err(), ErrDeadlineExceeded));
  }
}

}  // namespace
}  // namespace orvane::base
