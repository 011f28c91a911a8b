/*
 * Implements contexts as shared states that end once, by a cancel, a deadline or the end of their
 * parent. Whatever the cause, State::End records it under the state's mutex, wakes the waiters,
 * then runs the callbacks with the mutex released and passes the cause on to the children.
 * Deadlines still ahead wait in the queue of one timer thread, which calls the same End. Parents,
 * the timer queue and cancel functions hold states weakly, so none of them keeps a context alive.
 */
#include "internal/base/context.h"

#include "internal/base/mutex.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <thread>
#include <vector>

namespace orvane::base {

const Error ErrCanceled = Error::New("context canceled");
const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

// Shared by the handle and the state's callback list. End empties that list before it runs the
// callbacks, and the handle can still read here whether its own is running.
struct Context::Registration::Node {
  std::weak_ptr<Context::State> state;
  std::function<void()> fn;
  // Under the state's mutex, which the analysis cannot name from here.
  bool running = false;
  std::thread::id runner;  // the thread running fn, while running
};

struct Context::State {
  State() = default;
  explicit State(std::optional<SteadyTime> d) : deadline(d) {}

  Mutex mu;
  std::condition_variable cv;
  Error err GUARDED_BY(mu);  // set once
  std::optional<SteadyTime> deadline GUARDED_BY(mu);
  std::vector<std::shared_ptr<Registration::Node>> callbacks GUARDED_BY(mu);
  std::vector<std::weak_ptr<State>> children GUARDED_BY(mu);
  // Signalled as each callback returns, for a handle's destructor waiting on its node; cv signals
  // the end of the context itself.
  std::condition_variable callbacks_done;
  int running GUARDED_BY(mu) = 0;

  void End(const Error& why) EXCLUDES(mu);
};

namespace {

// One thread ends contexts whose deadline passes. It is started on first use
// and stopped and joined when the program exits.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer timer;
    return timer;
  }
  void Add(SteadyTime t, std::weak_ptr<Context::State> s) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token st) { Loop(st); });
    queue_.emplace(t, std::move(s));
    // The new deadline may be earlier than the one the thread is waiting for, so it has to look at
    // the queue again.
    cv_.notify_all();
  }
  ~DeadlineTimer() {
    {
      MutexLock lock(mu_);
      stopping_ = true;
      cv_.notify_all();
    }
    // Joined with the mutex released, because Loop needs it to see stopping_ and leave.
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Loop(std::stop_token) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (!stopping_) {
      if (queue_.empty()) {
        lock.Wait(cv_);
        continue;
      }
      auto it = queue_.begin();
      if (std::chrono::steady_clock::now() < it->first) {
        lock.WaitUntil(cv_, it->first);
        continue;
      }
      // Cancelling or dropping a context leaves its entry queued until the deadline. By then the
      // pointer is empty, or End finds a cause already set and returns.
      auto s = it->second.lock();
      queue_.erase(it);
      if (s) {
        // End runs callbacks on this thread, and one that makes a context with a deadline would
        // call Add, which takes this mutex.
        lock.Unlock();
        s->End(ErrDeadlineExceeded);
        lock.Lock();
      }
    }
  }
  Mutex mu_;
  std::condition_variable cv_;
  std::multimap<SteadyTime, std::weak_ptr<Context::State>> queue_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  std::jthread thread_ GUARDED_BY(mu_);
};

}  // namespace

void Context::State::End(const Error& why) {
  std::vector<std::shared_ptr<Registration::Node>> cbs;
  std::vector<std::weak_ptr<State>> kids;
  {
    MutexLock lock(mu);
    // The first cause stays: a deadline that passes after a cancel changes nothing and runs no
    // callback twice.
    if (err) return;
    err = why;
    cbs.swap(callbacks);
    kids.swap(children);
    // Marked under the same lock that empties the list, so a handle destroyed on another thread
    // before its callback has begun still waits for it.
    for (auto& n : cbs) {
      n->running = true;
      n->runner = std::this_thread::get_id();
    }
    running += static_cast<int>(cbs.size());
    cv.notify_all();
  }
  for (auto& n : cbs) {
    if (n->fn) n->fn();
    MutexLock lock(mu);
    n->running = false;
    --running;
    callbacks_done.notify_all();
  }
  for (auto& k : kids) {
    if (auto c = k.lock()) c->End(why);
  }
}

Context Context::Background() {
  static const std::shared_ptr<State> background = std::make_shared<State>();
  return Context(background);
}

bool Context::Done() const {
  if (!s_) return false;
  MutexLock lock(s_->mu);
  return static_cast<bool>(s_->err);
}

Error Context::Err() const {
  if (!s_) return {};
  MutexLock lock(s_->mu);
  return s_->err;
}

std::optional<SteadyTime> Context::Deadline() const {
  if (!s_) return std::nullopt;
  MutexLock lock(s_->mu);
  return s_->deadline;
}

bool Context::WaitUntil(SteadyTime t) const {
  if (!s_) return false;
  MutexLock lock(s_->mu);
  return lock.WaitUntil(s_->cv, t, [&]() REQUIRES(s_->mu) { return static_cast<bool>(s_->err); });
}

bool Context::WaitFor(std::chrono::nanoseconds d) const { return WaitUntil(std::chrono::steady_clock::now() + d); }

void Context::Wait() const {
  if (!s_) return;
  MutexLock lock(s_->mu);
  lock.Wait(s_->cv, [&]() REQUIRES(s_->mu) { return static_cast<bool>(s_->err); });
}

Context::Registration::Registration(Registration&& o) noexcept : node_(std::move(o.node_)) {}

Context::Registration& Context::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    // Takes over the old callback, so that it is removed, or waited for while it runs, when this
    // block ends.
    Registration drop(std::move(*this));
    node_ = std::move(o.node_);
  }
  return *this;
}

Context::Registration::~Registration() {
  if (!node_) return;
  auto s = node_->state.lock();
  // A running End is called through a shared pointer to the state, so once the state is gone no
  // callback of it can be running.
  if (!s) return;
  MutexLock lock(s->mu);
  auto& v = s->callbacks;
  v.erase(std::remove(v.begin(), v.end(), node_), v.end());
  // A callback running on another thread finishes before we return, so it
  // never outlives what it refers to. One running on this thread is left be.
  if (node_->running && node_->runner == std::this_thread::get_id()) return;
  lock.Wait(s->callbacks_done, [&] { return !node_->running; });
}

Context::Registration Context::OnDone(std::function<void()> fn) const {
  Registration r;
  if (!s_) return r;
  {
    // The check and the registration share one lock. Either End finds the callback in its list or
    // the cause is seen here, so the callback is neither lost nor run twice.
    MutexLock lock(s_->mu);
    if (!s_->err) {
      r.node_ = std::make_shared<Registration::Node>();
      r.node_->state = s_;
      r.node_->fn = std::move(fn);
      s_->callbacks.push_back(r.node_);
      return r;
    }
  }
  // Runs on the caller's thread with the mutex released, so fn may itself ask this context for its
  // state. The handle returned is empty.
  fn();
  return r;
}

void CancelFunc::operator()() const {
  if (auto s = s_.lock()) s->End(ErrCanceled);
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  // The parent's deadline is copied for Deadline() to report and is not queued again: the parent's
  // end reaches this state as a child.
  auto s = std::make_shared<Context::State>(parent.Deadline());
  if (parent.s_) {
    std::weak_ptr<Context::State> weak = s;
    bool already = false;
    {
      MutexLock lock(parent.s_->mu);
      if (parent.s_->err) {
        already = true;
      } else {
        auto& kids = parent.s_->children;
        // Short-lived children of a long-lived parent must not pile up.
        std::erase_if(kids, [](const std::weak_ptr<Context::State>& k) { return k.expired(); });
        kids.push_back(weak);
      }
    }
    // Done after the parent's mutex is released, since Err() locks it again.
    if (already) s->End(parent.Err());
  }
  return {Context(s), CancelFunc(s)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, SteadyTime deadline) {
  auto [ctx, cancel] = WithCancel(parent);
  auto& s = ctx.s_;
  bool earlier;
  {
    MutexLock lock(s->mu);
    // A deadline can only be brought forward. With a parent ending in 5 s, asking for 10 s keeps
    // the 5 s and queues nothing.
    earlier = !s->deadline || deadline < *s->deadline;
    if (earlier) s->deadline = deadline;
  }
  if (earlier) {
    // A deadline already past ends the context on this thread, so the caller gets it back done
    // without waiting for the timer.
    if (deadline <= std::chrono::steady_clock::now()) {
      s->End(ErrDeadlineExceeded);
    } else {
      DeadlineTimer::Get().Add(deadline, s);
    }
  }
  return {ctx, cancel};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds d) {
  return WithDeadline(parent, std::chrono::steady_clock::now() + d);
}

}  // namespace orvane::base
