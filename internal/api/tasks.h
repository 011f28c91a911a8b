// The dashboard's own tasks beside its requests: the bot pairing's wait, the
// firewall switch and the delayed rebuild of the listeners. Each is a thread
// of the server, joined when it ends or when the server goes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/mutex.h"

namespace orvane::api {

class Tasks {
 public:
  Tasks();
  // Close.
  ~Tasks();
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // Starts fn as a task; tasks that have ended are joined here. After Close
  // nothing starts.
  void Spawn(std::function<void()> fn) EXCLUDES(mu_);
  // Ends when the server goes (at Close): the tasks wait on it.
  const base::Context& Stopping() const { return stop_; }
  // Ends Stopping and waits for every task. Later calls do nothing.
  void Close() EXCLUDES(mu_);

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  base::Mutex mu_;  // held only to start, join an ended task or take the list
  std::vector<Task> tasks_ GUARDED_BY(mu_);
  bool closing_ GUARDED_BY(mu_) = false;
  base::Context stop_ = base::Context::Background();
  base::CancelFunc stopAll_;
};

}  // namespace orvane::api
