#include "internal/base/context.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::base {

const Error ErrCanceled = Error::New("context canceled");
const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

struct Context::Registration::Node {
  std::weak_ptr<Context::State> state;
  std::function<void()> fn;
  bool running = false;    // guarded by the state's mutex
  std::thread::id runner;  // the thread running fn, while running
};

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  Error err;  // set once
  std::optional<SteadyTime> deadline;
  std::vector<std::shared_ptr<Registration::Node>> callbacks;
  std::vector<std::weak_ptr<State>> children;
  std::condition_variable callbacks_done;
  int running = 0;

  void End(const Error& why);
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
  void Add(SteadyTime t, std::weak_ptr<Context::State> s) {
    std::lock_guard lock(mu_);
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token st) { Loop(st); });
    queue_.emplace(t, std::move(s));
    cv_.notify_all();
  }
  ~DeadlineTimer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Loop(std::stop_token) {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto it = queue_.begin();
      if (std::chrono::steady_clock::now() < it->first) {
        cv_.wait_until(lock, it->first);
        continue;
      }
      auto s = it->second.lock();
      queue_.erase(it);
      if (s) {
        lock.unlock();
        s->End(ErrDeadlineExceeded);
        lock.lock();
      }
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<SteadyTime, std::weak_ptr<Context::State>> queue_;
  bool stopping_ = false;
  std::jthread thread_;
};

}  // namespace

void Context::State::End(const Error& why) {
  std::vector<std::shared_ptr<Registration::Node>> cbs;
  std::vector<std::weak_ptr<State>> kids;
  {
    std::lock_guard lock(mu);
    if (err) return;
    err = why;
    cbs.swap(callbacks);
    kids.swap(children);
    for (auto& n : cbs) {
      n->running = true;
      n->runner = std::this_thread::get_id();
    }
    running += static_cast<int>(cbs.size());
    cv.notify_all();
  }
  for (auto& n : cbs) {
    if (n->fn) n->fn();
    std::lock_guard lock(mu);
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
  std::lock_guard lock(s_->mu);
  return static_cast<bool>(s_->err);
}

Error Context::Err() const {
  if (!s_) return {};
  std::lock_guard lock(s_->mu);
  return s_->err;
}

std::optional<SteadyTime> Context::Deadline() const {
  if (!s_) return std::nullopt;
  std::lock_guard lock(s_->mu);
  return s_->deadline;
}

bool Context::WaitUntil(SteadyTime t) const {
  if (!s_) return false;
  std::unique_lock lock(s_->mu);
  return s_->cv.wait_until(lock, t, [&] { return static_cast<bool>(s_->err); });
}

bool Context::WaitFor(std::chrono::nanoseconds d) const { return WaitUntil(std::chrono::steady_clock::now() + d); }

void Context::Wait() const {
  if (!s_) return;
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [&] { return static_cast<bool>(s_->err); });
}

Context::Registration::Registration(Registration&& o) noexcept : node_(std::move(o.node_)) {}

Context::Registration& Context::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    Registration drop(std::move(*this));
    node_ = std::move(o.node_);
  }
  return *this;
}

Context::Registration::~Registration() {
  if (!node_) return;
  auto s = node_->state.lock();
  if (!s) return;
  std::unique_lock lock(s->mu);
  auto& v = s->callbacks;
  v.erase(std::remove(v.begin(), v.end(), node_), v.end());
  // A callback running on another thread finishes before we return, so it
  // never outlives what it refers to. One running on this thread is left be.
  if (node_->running && node_->runner == std::this_thread::get_id()) return;
  s->callbacks_done.wait(lock, [&] { return !node_->running; });
}

Context::Registration Context::OnDone(std::function<void()> fn) const {
  Registration r;
  if (!s_) return r;
  {
    std::unique_lock lock(s_->mu);
    if (!s_->err) {
      r.node_ = std::make_shared<Registration::Node>();
      r.node_->state = s_;
      r.node_->fn = std::move(fn);
      s_->callbacks.push_back(r.node_);
      return r;
    }
  }
  fn();
  return r;
}

void CancelFunc::operator()() const {
  if (auto s = s_.lock()) s->End(ErrCanceled);
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto s = std::make_shared<Context::State>();
  if (parent.s_) {
    std::optional<SteadyTime> pd = parent.Deadline();
    s->deadline = pd;
    std::weak_ptr<Context::State> weak = s;
    bool already = false;
    {
      std::lock_guard lock(parent.s_->mu);
      if (parent.s_->err) {
        already = true;
      } else {
        auto& kids = parent.s_->children;
        // Short-lived children of a long-lived parent must not pile up.
        std::erase_if(kids, [](const std::weak_ptr<Context::State>& k) { return k.expired(); });
        kids.push_back(weak);
      }
    }
    if (already) s->End(parent.Err());
  }
  return {Context(s), CancelFunc(s)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, SteadyTime deadline) {
  auto [ctx, cancel] = WithCancel(parent);
  auto& s = ctx.s_;
  bool earlier;
  {
    std::lock_guard lock(s->mu);
    earlier = !s->deadline || deadline < *s->deadline;
    if (earlier) s->deadline = deadline;
  }
  if (earlier) {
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
