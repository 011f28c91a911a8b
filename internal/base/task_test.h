// A task on a thread of its own for a test: its context ends and the thread
// is joined on every way out of the test, a failed assertion included.
#pragma once

#include <functional>
#include <thread>
#include <utility>

#include "internal/base/context.h"

namespace orvane::base::testing {

class Task {
 public:
  explicit Task(std::function<void(const Context&)> body) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel_ = cancel;
    thread_ = std::jthread([body = std::move(body), ctx = ctx] { body(ctx); });
  }
  ~Task() { Stop(); }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Ends the context and waits for the task to return.
  void Stop() {
    cancel_();
    if (thread_.joinable()) thread_.join();
  }

 private:
  CancelFunc cancel_;
  std::jthread thread_;
};

}  // namespace orvane::base::testing
