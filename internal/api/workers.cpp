/*
 * Jobs pass through one queue to threads that are added on demand. Post wakes a waiting thread or
 * starts one below the limit, and the last job to finish wakes those waiting for idleness.
 */
#include "internal/api/workers.h"

namespace orvane::api {

Workers::~Workers() { Close(); }

void Workers::Post(std::function<void()> job) {
  base::MutexLock lock(mu_);
  if (closed_) return;
  queue_.push_back(std::move(job));
  // The new job is already counted: with one thread waiting and two jobs queued, another thread is
  // started if the limit allows.
  if (waiting_ >= queue_.size()) {
    work_.notify_one();
  } else if (threads_.size() < max_) {
    threads_.emplace_back([this] { loop(); });
  }
}

void Workers::loop() {
  base::MutexLock lock(mu_);
  for (;;) {
    ++waiting_;
    lock.Wait(work_, [this]() REQUIRES(mu_) { return closed_ || !queue_.empty(); });
    --waiting_;
    if (queue_.empty()) return;  // closed
    auto job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.Unlock();
    job();
    // Frees what the job captured before it counts as finished and outside the lock.
    job = nullptr;
    lock.Lock();
    --running_;
    if (running_ == 0 && queue_.empty()) idle_.notify_all();
  }
}

void Workers::Wait() {
  base::MutexLock lock(mu_);
  lock.Wait(idle_, [this]() REQUIRES(mu_) { return running_ == 0 && queue_.empty(); });
}

void Workers::Close() {
  std::vector<std::jthread> threads;
  {
    base::MutexLock lock(mu_);
    lock.Wait(idle_, [this]() REQUIRES(mu_) { return running_ == 0 && queue_.empty(); });
    closed_ = true;
    threads.swap(threads_);
  }
  work_.notify_all();
  threads.clear();  // joins
}

}  // namespace orvane::api
