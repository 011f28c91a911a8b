// Threads for request handlers, which may block (PIN hashing, long waits,
// event streams) and so never run on the I/O thread. Threads are started as
// the load needs them, up to a limit, and kept until the pool closes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "internal/base/mutex.h"

namespace orvane::api {

class Workers {
 public:
  explicit Workers(size_t max) : max_(max) {}
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs job on a pool thread; beyond the limit it waits its turn. After
  // Close a job is dropped.
  void Post(std::function<void()> job) EXCLUDES(mu_);
  // Blocks until no job runs or waits.
  void Wait() EXCLUDES(mu_);
  // Waits for the jobs, then ends and joins every thread.
  void Close() EXCLUDES(mu_);

 private:
  void loop() EXCLUDES(mu_);

  base::Mutex mu_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  size_t waiting_ GUARDED_BY(mu_) = 0;  // threads waiting for a job
  size_t running_ GUARDED_BY(mu_) = 0;  // jobs running now
  bool closed_ GUARDED_BY(mu_) = false;
  std::vector<std::jthread> threads_ GUARDED_BY(mu_);
  const size_t max_;
};

}  // namespace orvane::api
