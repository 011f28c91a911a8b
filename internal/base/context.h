// Cancellation and deadlines for tasks and blocking calls.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "internal/base/error.h"

namespace orvane::base {

// The causes a context reports once it is done.
extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

using SteadyTime = std::chrono::steady_clock::time_point;

class Context {
 public:
  // A context that never ends.
  static Context Background();

  bool Done() const;
  // ErrCanceled or ErrDeadlineExceeded once done, else no error.
  Error Err() const;
  std::optional<SteadyTime> Deadline() const;

  // Blocks until the context is done or the time has passed; true when done.
  bool WaitFor(std::chrono::nanoseconds d) const;
  bool WaitUntil(SteadyTime t) const;
  void Wait() const;

  // Runs fn once when the context ends (at once when it has ended already),
  // on the thread that ends it. The returned handle removes the callback when
  // destroyed; destroying it waits for a callback that is running.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept;
    Registration& operator=(Registration&&) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class Context;
    struct Node;
    std::shared_ptr<Node> node_;
  };
  [[nodiscard]] Registration OnDone(std::function<void()> fn) const;

  struct State;

 private:
  friend class CancelFunc;
  friend std::pair<Context, class CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, class CancelFunc> WithDeadline(const Context&, SteadyTime);
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// Ends its context (and the contexts made from it). Calling it again does
// nothing; destroying it does not cancel.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context&, SteadyTime);
  explicit CancelFunc(std::weak_ptr<Context::State> s) : s_(std::move(s)) {}
  std::weak_ptr<Context::State> s_;
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, SteadyTime deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds d);

}  // namespace orvane::base
