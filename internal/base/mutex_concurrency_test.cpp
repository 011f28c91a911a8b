#include "internal/base/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include "internal/base/eventually_test.h"

namespace orvane::base {
namespace {

using testing::Eventually;

struct Counter {
  Mutex mu;
  std::condition_variable cv;
  int n GUARDED_BY(mu) = 0;
};

// Exclusive: no increment is lost, and a waiter wakes once its predicate
// holds (also when the predicate held before the wait began).
TEST(BaseMutexConcurrency, ExcludesAndWakesWaiters) {
  Counter c;
  constexpr int kThreads = 8, kEach = 2000;
  std::atomic<int> woke{0};
  std::vector<std::jthread> waiters;
  for (int target : {0, kThreads * kEach / 2, kThreads * kEach}) {
    waiters.emplace_back([&, target] {
      MutexLock l(c.mu);
      l.Wait(c.cv, [&]() REQUIRES(c.mu) { return c.n >= target; });
      ++woke;
    });
  }
  {
    std::vector<std::jthread> adders;
    for (int i = 0; i < kThreads; ++i) {
      adders.emplace_back([&] {
        for (int j = 0; j < kEach; ++j) {
          MutexLock l(c.mu);
          ++c.n;
          c.cv.notify_all();
        }
      });
    }
  }
  waiters.clear();
  EXPECT_EQ(woke.load(), 3);
  MutexLock l(c.mu);
  EXPECT_EQ(c.n, kThreads * kEach);
  EXPECT_FALSE(l.WaitUntil(c.cv, std::chrono::steady_clock::now() + std::chrono::milliseconds(20),
                           [&]() REQUIRES(c.mu) { return c.n > kThreads * kEach; }))
      << "nothing changed, so the wait ends at its time";
  EXPECT_EQ(c.n, kThreads * kEach) << "and it returns with the lock held";
}

// Unlock and Lock let go in the middle of a scope; MutexUnlock lets go for
// its own scope and takes the lock back when it ends.
TEST(BaseMutexConcurrency, ReleasesForAScopeAndTakesItBack) {
  Counter c;
  auto othersCanTake = [&] {
    bool took = false;
    std::jthread([&] {
      if (c.mu.try_lock()) {
        took = true;
        c.mu.unlock();
      }
    }).join();
    return took;
  };
  MutexLock l(c.mu);
  EXPECT_FALSE(othersCanTake());
  {
    MutexUnlock u(c.mu);
    EXPECT_TRUE(othersCanTake());
  }
  EXPECT_FALSE(othersCanTake());
  l.Unlock();
  EXPECT_TRUE(othersCanTake());
  l.Lock();
  EXPECT_FALSE(othersCanTake());
}

TEST(BaseMutexConcurrency, ReadersShareAndAWriterWaitsForThem) {
  SharedMutex mu;
  std::atomic<int> readers{0};
  std::atomic<bool> release{false}, wrote{false};
  std::vector<std::jthread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      ReaderLock r(mu);
      ++readers;
      while (!release.load()) std::this_thread::yield();
    });
  }
  // Both hold the read lock at once, which an exclusive lock would refuse.
  ASSERT_TRUE(Eventually([&] { return readers.load() == 2; }));
  threads.emplace_back([&] {
    WriterLock w(mu);
    wrote = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(wrote.load());
  release = true;
  EXPECT_TRUE(Eventually([&] { return wrote.load(); }));
}

}  // namespace
}  // namespace orvane::base
